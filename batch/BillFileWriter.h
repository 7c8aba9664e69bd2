#pragma once

#include "ImageControl.h"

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

// Writes the held image as a new TIFF file (an existing file is replaced once
// the new one is complete). The control is emptied; its save path names the
// file written. Every writer here saves with settings of its own, whatever an
// earlier job left on the control, through a temporary file: a failed save
// leaves any earlier file as it was.
Outcome SaveToTIFF(ImageControl& ImgControl, const QString& sSaveFilePath);

// Adds the held image as the last page of the bill file sBillFile (by
// default the control's save path: the bill SaveToTIFF last started); fails
// when that file is no longer there.
Outcome SaveToTIFF_ApplePage(ImageControl& ImgControl, const QString& sBillFile);
Outcome SaveToTIFF_ApplePage(ImageControl& ImgControl);

// What every writer does when done or failed: the control emptied; on a
// failure also reset, the failure logged with the writer's label and the
// control's code, and false returned.
void EmptyControl(ImageControl& c);
Outcome WriterFailed(ImageControl& c, const QString& prefix, const std::exception& e);

} // namespace billscan
