#pragma once

#include "Failure.h"
#include "ImagingEnums.h"
#include "Page.h"

#include <QString>

namespace billscan {

// Encodings of the bill files. Bilevel pages are G4 in one strip (so export
// can copy them into a PDF untouched). Grey and colour pages are JPEG, the
// appended (back) page encoded differently from the page that starts the
// file, as bills from the scanner's two sides always have been: the front
// with 2x2 chroma subsampling, the back with full-resolution chroma at a
// slightly lower quality. Both take a JPEG coder's time (about 30 ms a 300
// dpi A4 colour page) and about the same bytes; files with Deflate back pages
// written before are read as ever.
inline constexpr TiffCompression kBilevelTiff = TiffCompression::Group4;
inline constexpr TiffCompression kFirstColourTiff = TiffCompression::Jpeg;
inline constexpr TiffCompression kAppendedColourTiff = TiffCompression::JpegFullChroma;
// JPEG factor of grey and colour bill pages (jpegQualityFromFactor).
inline constexpr int kBillJpegFactor = 24;

// Writes page as a new bill file (an existing file is replaced once the new
// one is complete), with the bill writer (BillWriter.h): a failed write
// leaves any earlier file as it was, and is logged.
Outcome SaveToTIFF(const Page& page, const QString& sSaveFilePath);

// Adds page as the last page of the bill file sBillFile, through a copy that
// replaces the bill once complete; fails when that file is no longer there.
Outcome SaveToTIFF_ApplePage(const Page& page, const QString& sBillFile);

// How every writer of a page or bill reports a failure: logged with the
// writer's label and the code of the imaging layer's error (0 for any other
// failure), and false returned with the reason.
Outcome WriterFailed(const QString& prefix, const std::exception& e);

} // namespace billscan
