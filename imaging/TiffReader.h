#pragma once

#include "Page.h"
#include "StoredPage.h"
#include "TiffDirectory.h"
#include "TiffHandle.h"

#include <QString>

#include <tiffio.h>

#include <optional>

namespace billscan {

// Decodes page pageNumber (1-based) of a TIFF file into one of the page
// formats of Page.h, with its resolution. A bilevel CCITT G4 page stored in
// one strip also keeps its compressed bytes (Page::g4Data) so that writers
// can copy them. Throws ImagingError (kImagNoSuchPage, kImagCorrupt, ...).
PagePtr readTiffPage(const QString& path, int pageNumber);

// Number of pages (directories) of a TIFF file; reads directory headers only.
// Throws ImagingError when the file cannot be read as a TIFF.
int tiffPageCount(const QString& path);

// Page pageNumber (1-based) of a TIFF file as stored, when it is stored in a
// way a PDF can take as it is: CCITT G4 in one strip (white as 0, no
// uncompressed mode), or JPEG in one strip, grey or YCbCr. Nothing for other
// pages, which must be decoded. Reads the directory and the strip's bytes
// only. Throws ImagingError for what readTiffPage would fail on before
// decoding (no such page, an implausible size, a strip cut short).
std::optional<StoredPage> readStoredTiffPage(const QString& path, int pageNumber);

// Throws ImagingError(kImagCorrupt) when the current page (directory) of an
// open TIFF claims an implausible size, or more pixels than its stored data
// of at most fileSize bytes can hold: what every reader checks before it
// allocates a page (ImageLimits.h).
void checkTiffPageSize(TIFF* tif, const QString& path, qint64 fileSize);

// The steps of the functions above on a file already open, for readers that
// walk a file's pages in order (BillReader). Open without memory mapping.
TiffHandle openTiffForReading(const QString& path);
// The file's pages; throws ImagingError for a damaged chain or no pages.
int countTiffPages(const TiffHandle& tiff, const QString& path);
// The current directory d as stored, or decoded (as page pageNumber, for
// messages). strip, when given, gets the page's one strip as read from the
// file (a stored page has one), so that its content key needs no second read;
// it is left as it was when nothing is returned.
std::optional<StoredPage> storedCurrentTiffPage(const TiffHandle& tiff, const TiffDirectory& d,
                                                QByteArray* strip = nullptr);
PagePtr decodeCurrentTiffPage(const TiffHandle& tiff, const TiffDirectory& d, const QString& path, int pageNumber);
// Throws what decodeCurrentTiffPage throws for a page that does not decode
// whole, without keeping its pixels: a bilevel page's code is run through
// its decoder into one strip's room (what a check before the page is
// carried over as stored costs), another page is decoded.
void checkCurrentTiffPageDecodes(const TiffHandle& tiff, const TiffDirectory& d, const QString& path, int pageNumber);
// The same for the page whose directory lies at directoryOffset in the file
// (TIFFCurrentDirOffset of a reader at that page), opened anew: a page is
// checked beside the reader that walks the pages, without walking to it.
void checkTiffPageDecodesAt(const QString& path, uint64_t directoryOffset, int pageNumber);
// That page decoded, as decodeCurrentTiffPage decodes it.
PagePtr decodeTiffPageAt(const QString& path, uint64_t directoryOffset, int pageNumber);

} // namespace billscan
