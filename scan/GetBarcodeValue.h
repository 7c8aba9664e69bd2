#pragma once

#include <QString>

#include <cstdint>

namespace billscan {

class ImageControl;

// The part of a bill's first page searched for its barcode: a rectangle at the
// top-left corner, left x top pixels for a 200 dpi scan and left300 x top300
// for any other resolution. left or top 0 searches the whole page.
struct OcrArea {
    std::int16_t left = 600, top = 500, left300 = 700, top300 = 600;
};

// The bill number read from the barcode in the search area of the page held
// by ImgBar, or "" when none can be read. The page is cropped to the area and
// made bilevel in ImgBar (pass a copy of the page), by each pixel's
// surroundings (locallyThresholdedPage) rather than at a fixed grey. A first
// search reads the page as scanned (a grey or colour page in the ways
// ReadBarcodeTexts tells); only when it finds nothing, a cleaned copy
// (CleanPageForBarcode) of the bilevel page is searched. The first code found names the bill: its
// text without spaces at either end, and without any "+" (the shift character
// of Code 39's full-ASCII form).
//
// A number read anywhere but in zxing-cpp's first try at the page as
// scanned names the bill only when a second look agrees (ReadBarcodeTexts);
// a number read on the cleaned copy always needs one.
//
// Never throws and writes no log: a page that cannot be cropped or read gives
// "". otherCorner true: the look at a page's other corner (a sheet fed upside
// down), which every page without a code pays for: no cleaned copy, and a
// second look for every number read there (a page's foot is print of every
// kind, and no code was expected there).
QString GetBarcodeValue(ImageControl& ImgBar, const OcrArea& area, bool otherCorner = false);

} // namespace billscan
