#pragma once

#include "Page.h"

#include <QString>

namespace billscan {

// Decodes page pageNumber (1-based) of a TIFF file into one of the page
// formats of Page.h, with its resolution. A bilevel CCITT G4 page stored in
// one strip also keeps its compressed bytes (Page::g4Data) so that writers
// can copy them. Throws ImagingError (kImagNoSuchPage, kImagCorrupt, ...).
PagePtr readTiffPage(const QString& path, int pageNumber);

// Number of pages (directories) of a TIFF file; reads directory headers only.
// Throws ImagingError when the file cannot be read as a TIFF.
int tiffPageCount(const QString& path);

} // namespace billscan
