#include "UpsideDown.h"

#include "PageOps.h"

#include <algorithm>

namespace billscan {

PagePtr UpsideDownSearchArea(const Page& page, const OcrArea& area)
{
    if (area.left == 0 || area.top == 0 || page.image.isNull())
        return nullptr;
    const bool at200 = page.xdpi == 200.0;
    const int width = std::min<int>(at200 ? area.left : area.left300, page.width());
    const int height = std::min<int>(at200 ? area.top : area.top300, page.height());
    if (width <= 0 || height <= 0)
        return nullptr;
    // A bilevel corner that starts on a whole byte is copied a row at a
    // time; the few columns more that this takes in are harmless.
    int left = page.width() - width;
    if (page.image.format() == QImage::Format_Mono)
        left -= left % 8;
    const PagePtr corner = croppedPage(page, QRect(left, page.height() - height, page.width() - left, height));
    return rotatedPage(*corner, 180);
}

} // namespace billscan
