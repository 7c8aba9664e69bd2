#pragma once

#include "Page.h"

#include <QByteArray>
#include <QString>

namespace billscan {

// Decodes a JFIF/JPEG stream with libjpeg-turbo into Grayscale8 or RGB888
// (CMYK is converted), with the JFIF density as resolution (kDefaultDpi when
// absent). A stream that ends before the image does is corrupt, not a page
// with a grey bottom. path names the file in error descriptions only.
// Throws ImagingError.
PagePtr decodeJpeg(const QByteArray& data, const QString& path);

} // namespace billscan
