/*
 * Converts page images between QImage and Leptonica's PIX in both directions. Bilevel and grey
 * rows go through copySwapped a word at a time, while colour pixels are packed and unpacked one by
 * one. The two imageFromPix overloads hand work to each other by depth: the area form clips other
 * depths and passes the part on, and the whole form sends 32 bpp back with the full area. Failures
 * come out as a null result, so callers must test for it.
 */
#include "PixConversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace billscan {

namespace {

// Copies rows between the two layouts; the same swap works both ways.
void copySwapped(const uint8_t* src, uint32_t* dst, int words, bool invert)
{
    const uint32_t flip = invert ? 0xffffffffu : 0u;
    for (int i = 0; i < words; ++i) {
        uint32_t w;
        // The bytes 80 00 00 01 (hex) load as 0x01000080 on a little-endian machine and swap to
        // 0x80000001, which puts the leftmost pixel in the top bit. memcpy spares the source any
        // alignment rule.
        std::memcpy(&w, src + 4 * i, 4);
        dst[i] = __builtin_bswap32(w) ^ flip;
    }
}

} // namespace

PixPtr pixFromImage(const QImage& image)
{
    const int w = image.width(), h = image.height();
    if (image.isNull())
        return nullptr;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Grayscale8: {
        const bool mono = image.format() == QImage::Format_Mono;
        // The buffer starts with undefined contents, so the loop below must write all wpl words of
        // each row, padding included. A bilevel row of 33 pixels takes 2 words in both layouts.
        PixPtr pix(pixCreateNoInit(w, h, mono ? 1 : 8));
        if (!pix)
            return nullptr;
        // Index 0 dark means the table is the other way round from ours.
        const bool invert = mono && image.colorCount() == 2 && qGray(image.color(0)) < qGray(image.color(1));
        const int wpl = pixGetWpl(pix.get());
        uint32_t* data = pixGetData(pix.get());
        for (int y = 0; y < h; ++y)
            copySwapped(image.constScanLine(y), data + size_t(y) * size_t(wpl), wpl, invert);
        if (mono) // padding bits past the width must be paper for Leptonica
            pixSetPadBits(pix.get(), 0);
        return pix;
    }
    case QImage::Format_RGB888:
        return pixFromImage(image, QMargins());
    default:
        return nullptr;
    }
}

PixPtr pixFromImage(const QImage& image, const QMargins& margins)
{
    if (image.format() != QImage::Format_RGB888) {
        const PixPtr pix = pixFromImage(image);
        if (!pix)
            return nullptr;
        // White is 0 in a 1 bpp pix, where 1 is ink, but 255 in an 8 bpp one.
        const l_uint32 white = pixGetDepth(pix.get()) == 1 ? 0 : 255;
        return PixPtr(pixAddBorderGeneral(pix.get(), margins.left(), margins.right(), margins.top(),
                                          margins.bottom(), white));
    }
    const int w = image.width(), h = image.height();
    PixPtr pix(pixCreateNoInit(w + margins.left() + margins.right(), h + margins.top() + margins.bottom(), 32));
    if (!pix)
        return nullptr;
    // Only a canvas with margins has pixels that the copy does not reach; without them the fill
    // would be wasted work.
    if (!margins.isNull())
        pixSetAll(pix.get());
    const int wpl = pixGetWpl(pix.get());
    // At 32 bpp a pixel is one word, so the page's top left corner lies margins.top() rows and
    // margins.left() words into the canvas.
    uint32_t* data = pixGetData(pix.get()) + size_t(margins.top()) * size_t(wpl) + size_t(margins.left());
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image.constScanLine(y);
        uint32_t* dst = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x, src += 3)
            dst[x] = (uint32_t(src[0]) << 24) | (uint32_t(src[1]) << 16) | (uint32_t(src[2]) << 8);
    }
    return pix;
}

QImage imageFromPix(PIX* pix, const QRect& area)
{
    // The area must lie wholly inside the pix; it is refused, not trimmed, because the loop below
    // reads without further checks.
    if (!pix || area.isEmpty() || !QRect(0, 0, int(pixGetWidth(pix)), int(pixGetHeight(pix))).contains(area))
        return {};
    if (pixGetDepth(pix) != 32) {
        BoxPtr box(boxCreate(area.x(), area.y(), area.width(), area.height()));
        const PixPtr part(box ? pixClipRectangle(pix, box.get(), nullptr) : nullptr);
        // If the box or the clip failed, part is null and the other overload answers with a null
        // image.
        return imageFromPix(part.get());
    }
    QImage image(area.size(), QImage::Format_RGB888);
    if (image.isNull())
        return {};
    const int wpl = pixGetWpl(pix);
    const uint32_t* data = pixGetData(pix) + size_t(area.y()) * size_t(wpl) + size_t(area.x());
    for (int y = 0; y < area.height(); ++y) {
        const uint32_t* src = data + size_t(y) * size_t(wpl);
        uint8_t* dst = image.scanLine(y);
        for (int x = 0; x < area.width(); ++x, dst += 3) {
            dst[0] = uint8_t(src[x] >> 24);
            dst[1] = uint8_t(src[x] >> 16);
            dst[2] = uint8_t(src[x] >> 8);
        }
    }
    return image;
}

QImage imageFromPix(PIX* pix)
{
    if (!pix)
        return {};
    const int w = int(pixGetWidth(pix)), h = int(pixGetHeight(pix)), d = int(pixGetDepth(pix));
    const int wpl = pixGetWpl(pix);
    const uint32_t* data = pixGetData(pix);
    if (d == 1 || d == 8) {
        QImage image(w, h, d == 1 ? QImage::Format_Mono : QImage::Format_Grayscale8);
        if (image.isNull())
            return {};
        if (d == 1)
            image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // The smaller of the two row lengths, so that neither buffer is overrun should their
        // padding differ.
        const int words = std::min<int>(wpl, int(image.bytesPerLine() / 4));
        for (int y = 0; y < h; ++y)
            copySwapped(reinterpret_cast<const uint8_t*>(data + size_t(y) * size_t(wpl)),
                        reinterpret_cast<uint32_t*>(image.scanLine(y)), words, false);
        return image;
    }
    if (d == 32)
        return imageFromPix(pix, QRect(0, 0, w, h));
    return {};
}

} // namespace billscan
