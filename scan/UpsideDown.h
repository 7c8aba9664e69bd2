#pragma once

#include "GetBarcodeValue.h"
#include "Page.h"

namespace billscan {

// A bill fed upside down carries its barcode at the bottom-right corner of
// the page as scanned, turned half a turn. This is that corner, of the size
// of the search area at the page's resolution, turned upright: the search
// area of the page as it should have been fed. Null when the search area is
// off (the whole page is searched, and a code reads either way up there).
PagePtr UpsideDownSearchArea(const Page& page, const OcrArea& area);

} // namespace billscan
