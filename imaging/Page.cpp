/*
 * Derives a page's depth from its image's pixel format on each call.
 */
#include "Page.h"

namespace billscan {

int Page::bitDepth() const
{
    switch (image.format()) {
    case QImage::Format_Invalid:
        return 0;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Grayscale8:
    case QImage::Format_Indexed8:
        return 8;
    // Any unlisted format counts as colour, even a 32-bit one.
    default:
        return 24;
    }
}

} // namespace billscan
