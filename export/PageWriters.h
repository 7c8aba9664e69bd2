#pragma once

#include "ImageControl.h"

#include <QString>

#include <cstdint>
#include <vector>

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

// Writes the held image as a new TIFF file (an existing file is replaced once
// the new one is complete). The control is emptied; its save path stays.
// Every writer here goes through the control's save, which writes through a
// temporary file: a failed save leaves any earlier file as it was.
bool SaveToTIFF(ImageControl& ImgControl, const QString& sSaveFilePath);

// Adds the held image as the last page of the file the control last saved.
bool SaveToTIFF_ApplePage(ImageControl& ImgControl);

// Converts page 1 of a bill file into a JPEG reduced to 60 % (medium
// compression) or 50 %.
bool SaveToJPG2(ImageControl& ImgControl, const QString& sFilePath, const QString& sSaveFilePath,
                bool mediumCompression);

// Pages of a TIFF file, asked a second time on another work image when the
// first answer is 1; 1 after a failure (logged), with *failed set so that a
// writer can tell a one-page bill from a bill it cannot count.
std::int16_t TifPagesCount(ImageControl& ImgPageCount, ImageControl& ImgControl, const QString& sFilePath,
                           bool* failed = nullptr);

// One page of a bill into a PDF: the first page creates the file, later ones
// are appended.
bool SavePDF(ImageControl& ImgControl, const QString& sSourceImage, const QString& sTagImage, std::int16_t PageNum,
             const bool& bSaveMultiPage);

// Both JPEG factors of grey and colour pages in a PDF.
inline constexpr int kPdfJpegFactor = 40;

// Lets the JPEG pages of these bill files be prepared for SaveToPDF on a
// second core, in this order, while the export works on the bill before
// them; EndPdfPrefetch drops what is left.
void PrefetchPdfPages(const std::vector<QString>& billFiles);
void EndPdfPrefetch();

// A whole bill into one PDF. The PDF is built under a temporary name in the
// target folder and takes its name only when every page is written and
// flushed, so a failure leaves no partial file and keeps an earlier one.
bool SaveToPDF(ImageControl& ImgPageCount, ImageControl& ImgControl, const QString& sSourceImage,
               const QString& sTagImage);

// Rounds half to even, as the page scaling of the JPEG export does.
int RoundHalfEven(double value);

} // namespace billscan
