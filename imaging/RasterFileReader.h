#pragma once

#include "ImageFileType.h"
#include "Page.h"

#include <QString>

namespace billscan {

// Reads a single-image file (JPEG, PNG, BMP) as a page in one of the formats
// of Page.h. The resolution comes from the file's own header (JFIF density,
// PNG pHYs, BMP pixels per metre) and is kDefaultDpi when the file has none:
// Qt's readers report 72 dpi in that case, which would shrink the page
// threefold in a PDF. Throws ImagingError.
PagePtr readRasterFile(const QString& path, ImageFileType type);

} // namespace billscan
