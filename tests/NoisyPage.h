#pragma once

#include "Page.h"

#include <QImage>

#include <memory>
#include <random>

namespace billscan::test {

// A grey page of noise: no coder makes it small, so it is the page that a
// lowered file size limit (FileSizeLimit) keeps from being written.
inline std::shared_ptr<Page> NoisyPage(int side = 300, double dpi = 200)
{
    auto page = std::make_shared<Page>();
    page->image = QImage(side, side, QImage::Format_Grayscale8);
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        uchar* row = page->image.scanLine(y);
        for (int x = 0; x < side; ++x)
            row[x] = uchar(random());
    }
    page->xdpi = page->ydpi = dpi;
    return page;
}

} // namespace billscan::test
