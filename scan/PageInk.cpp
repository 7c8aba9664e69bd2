/*
 * Sorts a page's pixels into ink, print and paper, either one at a time through ToneReader or as
 * two whole-page masks from inkOfPage. Both use the same thresholds and luminance weights, so they
 * agree on grey and colour pages. setPixels then turns a mask into an amount.
 */
#include "PageInk.h"

#include "PixConversion.h"

#include <algorithm>

namespace billscan {

namespace {

bool oneIsInk(const QImage& image)
{
    // Without two table entries a set bit is taken as ink; with two, the darker entry is the ink.
    return image.colorCount() < 2 || qGray(image.color(1)) < qGray(image.color(0));
}

} // namespace

// Keeps a reference to the image, not a copy, so the image must outlive the reader. oneIsInk_ is
// worked out from kind_, which must therefore stay declared before it.
ToneReader::ToneReader(const QImage& image)
    : image_(image),
      kind_(image.format() == QImage::Format_Mono           ? Kind::Mono
            : image.format() == QImage::Format_Grayscale8 ? Kind::Grey
            : image.format() == QImage::Format_RGB888     ? Kind::Colour
                                                          : Kind::Other),
      oneIsInk_(kind_ == Kind::Mono && oneIsInk(image))
{
}

PageInk inkOfPage(const QImage& image)
{
    if (image.format() == QImage::Format_Mono) {
        PixPtr ink = pixFromImage(image);
        PixPtr print(ink ? pixCopy(nullptr, ink.get()) : nullptr);
        if (!print)
            return {};
        return {std::move(ink), std::move(print)};
    }
    if (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888)
        return {};
    const int w = image.width(), h = image.height();
    PixPtr ink(pixCreate(w, h, 1)), print(pixCreate(w, h, 1));
    if (!ink || !print)
        return {};
    const int wpl = pixGetWpl(ink.get());
    const bool colour = image.format() == QImage::Format_RGB888;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image.constScanLine(y);
        uint32_t* inkRow = pixGetData(ink.get()) + size_t(y) * size_t(wpl);
        uint32_t* printRow = pixGetData(print.get()) + size_t(y) * size_t(wpl);
        // Whole words at a time, without branches: this pass is most of
        // what step two costs on a colour page.
        for (int x0 = 0; x0 < w; x0 += 32) {
            uint32_t inkWord = 0, printWord = 0;
            // The last word of a row may be part filled: at width 70 it takes n = 6 pixels in bits
            // 31 to 26 and leaves the rest 0, so padding never counts as print.
            const int n = std::min(32, w - x0);
            if (colour) {
                const uint8_t* p = src + 3 * x0;
                for (int i = 0; i < n; ++i, p += 3) {
                    const int r = p[0], g = p[1], b = p[2];
                    // The weights add up to 256, so luma stays within 0 to 255. A pale yellow of
                    // 255, 255, 200 gets luma 248 and chroma 55: not ink, but print because of its
                    // chroma.
                    const int luma = (77 * r + 150 * g + 29 * b) >> 8;
                    const int chroma = std::max({r, g, b}) - std::min({r, g, b});
                    inkWord |= uint32_t(luma < kInkBelow) << (31 - i);
                    printWord |= uint32_t(luma < kPaperFrom || chroma >= kPaperChromaBelow) << (31 - i);
                }
            } else {
                const uint8_t* p = src + x0;
                for (int i = 0; i < n; ++i) {
                    inkWord |= uint32_t(p[i] < kInkBelow) << (31 - i);
                    printWord |= uint32_t(p[i] < kPaperFrom) << (31 - i);
                }
            }
            inkRow[x0 >> 5] = inkWord;
            printRow[x0 >> 5] = printWord;
        }
    }
    return {std::move(ink), std::move(print)};
}

long long setPixels(PIX* mask)
{
    l_int32 count = 0;
    if (!mask || pixCountPixels(mask, &count, nullptr) != 0)
        return 0;
    return count;
}

} // namespace billscan
