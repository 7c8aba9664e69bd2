#pragma once

#include "Page.h"

#include <QString>

#include <cstdint>

namespace billscan {

// The part of a bill's first page searched for its barcode: a rectangle at the
// top-left corner, left x top pixels for a 200 dpi scan and left300 x top300
// for any other resolution. left or top 0 searches the whole page.
struct OcrArea {
    std::int16_t left = 600, top = 500, left300 = 700, top300 = 600;
};

// The bill number read from the barcode in the search area of page, or ""
// when none can be read (or there is no page). The area is made bilevel by
// each pixel's surroundings (locallyThresholdedPage) rather than at a fixed
// grey. A first search reads the area as scanned (a grey or colour page in
// the ways ReadBarcodeTexts tells); only when it finds nothing, a cleaned
// copy (CleanPageForBarcode) of the bilevel area is searched. The first code
// found names the bill: its text without spaces at either end, and without
// any "+" (the shift character of Code 39's full-ASCII form).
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
QString GetBarcodeValue(const PagePtr& page, const OcrArea& area, bool otherCorner = false);

// The part of page GetBarcodeValue searches: the search area at the page's
// resolution from its top-left corner, or all of a smaller page; the page
// itself when the area is off (or null, for no page). Throws ImagingError (kImagBadArgument) for an
// area of no size.
PagePtr BarcodeSearchArea(const PagePtr& page, const OcrArea& area);

} // namespace billscan
