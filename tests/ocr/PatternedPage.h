#pragma once

#include "Page.h"

#include <QImage>

#include <memory>

namespace billscan::test {

// A page with detail in every block, so that requantising changes it; seed
// makes another page of the same kind.
inline PagePtr patterned(int width, int height, QImage::Format format, int seed = 0)
{
    auto page = std::make_shared<Page>();
    page->image = QImage(width, height, format);
    if (format == QImage::Format_Mono)
        page->image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = (x * 7 + y * 3 + seed) % 256;
            page->image.setPixel(x, y, format == QImage::Format_Mono ? uint(((x / 8) + (y / 8 + seed)) % 3 == 0)
                                                                     : qRgb(v, (y * 5 + seed) % 256, (x + y) % 256));
        }
    page->xdpi = page->ydpi = 200;
    return page;
}

} // namespace billscan::test
