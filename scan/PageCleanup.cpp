#include "PageCleanup.h"

#include "ImageControl.h"
#include "ImagingError.h"
#include "LeptonicaPtr.h"
#include "LeptonicaQuiet.h"
#include "PixConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace billscan {

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

double pixelsPerMm(const Page& page)
{
    return (page.xdpi > 0 ? page.xdpi : kDefaultDpi) / 25.4;
}

int toPixels(double mm, const Page& page)
{
    return int(std::lround(mm * pixelsPerMm(page)));
}

PagePtr withImage(const Page& source, QImage image)
{
    auto page = std::make_shared<Page>();
    page->image = std::move(image);
    page->xdpi = source.xdpi;
    page->ydpi = source.ydpi;
    return page;
}

// Ink of a page as 1 bpp (1 = ink). Grey and colour pages use the rule that
// makes a page bilevel: luminance below mid-grey. step 2 samples every second
// pixel of every second row, for measuring rather than editing.
PixPtr inkOf(const QImage& image, int step = 1)
{
    if (image.format() == QImage::Format_Mono && step == 1)
        return pixFromImage(image);
    const int w = image.width() / step, h = image.height() / step;
    PixPtr pix(pixCreate(w, h, 1));
    if (!pix)
        return nullptr;
    const int wpl = pixGetWpl(pix.get());
    uint32_t* data = pixGetData(pix.get());
    const int channels = image.format() == QImage::Format_RGB888 ? 3 : 1;
    const bool mono = image.format() == QImage::Format_Mono;
    const bool oneIsInk = !mono || image.colorCount() < 2 || qGray(image.color(1)) < qGray(image.color(0));
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image.constScanLine(y * step);
        uint32_t* dst = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x) {
            const int sx = x * step;
            bool ink;
            if (mono)
                ink = (((src[sx >> 3] >> (7 - (sx & 7))) & 1) != 0) == oneIsInk;
            else if (channels == 3)
                ink = ((77u * src[3 * sx] + 150u * src[3 * sx + 1] + 29u * src[3 * sx + 2]) >> 8) < 128;
            else
                ink = src[sx] < 128;
            if (ink)
                dst[x >> 5] |= 0x80000000u >> (x & 31);
        }
    }
    return pix;
}

// The power of two nearest to ratio, at most 8.
int reductionFor(double ratio)
{
    int r = 1;
    while (r < 8 && r * 1.5 < ratio)
        r *= 2;
    return r;
}

// Leptonica's projection-profile search: a coarse sweep on a reduced image,
// then a binary search on a less reduced one. Nothing is returned for a peak
// at the end of the sweep (the skew may lie beyond), for an angle not worth
// a turn, or, where a wrong turn would spoil a page, for a peak that does not
// stand out (confidence 3, Leptonica's own bar for deskewing).
std::optional<double> findSkew(PIX* ink, int sweepReduction, int searchReduction, double maxAngle,
                               bool weakPeakWillDo = false)
{
    l_float32 angle = 0, conf = 0;
    if (pixFindSkewSweepAndSearch(ink, &angle, &conf, sweepReduction, std::min(searchReduction, sweepReduction),
                                  l_float32(maxAngle), 1.0f, 0.01f) != 0)
        return std::nullopt;
    if ((conf < 3.0f && !weakPeakWillDo) || std::abs(angle) < 0.1f || std::abs(angle) > maxAngle - 0.5)
        return std::nullopt;
    return double(angle);
}

// Turns the page about its centre with shears (each a shift of whole rows or
// columns, so ink keeps its exact darkness and no grey edges appear on a
// bilevel page), bringing in white.
PagePtr rotatedPage(const Page& page, double degrees)
{
    const PixPtr pix = pixFromImage(page.image);
    if (!pix)
        return nullptr;
    const PixPtr turned(pixRotateShear(pix.get(), int(pixGetWidth(pix.get())) / 2, int(pixGetHeight(pix.get())) / 2,
                                       l_float32(degrees * kDegreesToRadians), L_BRING_IN_WHITE));
    QImage image = imageFromPix(turned.get());
    if (image.isNull())
        return nullptr;
    return withImage(page, std::move(image));
}

// Components no larger than size x size pixels (both ways).
PixPtr smallComponents(PIX* pix, int size, int connectivity)
{
    return PixPtr(pixSelectBySize(pix, size, size, connectivity, L_SELECT_IF_BOTH, L_SELECT_IF_LTE, nullptr));
}

// Specks to remove: small components with no other ink within keepDistance.
PixPtr isolatedSpecks(PIX* ink, int size, int keepDistance)
{
    PixPtr specks = smallComponents(ink, size, 8);
    if (!specks)
        return nullptr;
    PixPtr rest(pixSubtract(nullptr, ink, specks.get()));
    if (!rest)
        return nullptr;
    const int reach = 2 * keepDistance + 1;
    PixPtr near(pixDilateBrick(nullptr, rest.get(), reach, reach));
    if (!near)
        return nullptr;
    // A speck with any pixel near other print stays whole.
    PixPtr seeds(pixAnd(nullptr, specks.get(), near.get()));
    if (!seeds)
        return nullptr;
    PixPtr kept(pixSeedfillBinary(nullptr, seeds.get(), specks.get(), 8));
    if (!kept)
        return nullptr;
    return PixPtr(pixSubtract(nullptr, specks.get(), kept.get()));
}

// Solid dark areas at least thickness pixels thick that touch an edge, grown
// by margin pixels so that their ragged rims go with them. Measured at a
// quarter of the resolution, where a pixel is set only when its whole 4x4
// block is ink.
PixPtr darkBorder(PIX* ink, int thickness, int margin)
{
    PixPtr solid(pixReduceRankBinaryCascade(ink, 4, 4, 0, 0));
    if (!solid)
        return nullptr;
    const int brick = std::max(1, thickness / 4);
    PixPtr thick(pixOpenBrick(nullptr, solid.get(), brick, brick));
    if (!thick)
        return nullptr;
    PixPtr touching(pixExtractBorderConnComps(thick.get(), 8));
    if (!touching)
        return nullptr;
    l_int32 empty = 1;
    pixZero(touching.get(), &empty);
    if (empty)
        return PixPtr(pixCreate(pixGetWidth(ink), pixGetHeight(ink), 1));
    const int grow = 2 * std::max(1, (margin + 3) / 4) + 1;
    PixPtr grown(pixDilateBrick(nullptr, touching.get(), grow, grow));
    if (!grown)
        return nullptr;
    const PixPtr expanded(pixExpandBinaryPower2(grown.get(), 4));
    PixPtr full(pixCreateTemplate(ink));
    if (!expanded || !full)
        return nullptr;
    // The reduction dropped the last rows and columns that did not fill a
    // block; they take the mask of the row or column next to them.
    const int w = int(pixGetWidth(ink)), h = int(pixGetHeight(ink));
    const int ew = std::min<int>(w, int(pixGetWidth(expanded.get())));
    const int eh = std::min<int>(h, int(pixGetHeight(expanded.get())));
    if (ew == 0 || eh == 0)
        return full;
    pixRasterop(full.get(), 0, 0, ew, eh, PIX_SRC, expanded.get(), 0, 0);
    for (int x = ew; x < w; ++x)
        pixRasterop(full.get(), x, 0, 1, eh, PIX_SRC, full.get(), ew - 1, 0);
    for (int y = eh; y < h; ++y)
        pixRasterop(full.get(), 0, y, w, 1, PIX_SRC, full.get(), 0, eh - 1);
    return full;
}

// The page with the pixels under mask made white.
PagePtr whitened(const Page& page, PIX* mask)
{
    QImage image = page.image.copy();
    if (image.isNull())
        return nullptr;
    const bool mono = image.format() == QImage::Format_Mono;
    const bool oneIsInk = !mono || image.colorCount() < 2 || qGray(image.color(1)) < qGray(image.color(0));
    const int channels = image.format() == QImage::Format_RGB888 ? 3 : 1;
    const int wpl = pixGetWpl(mask);
    const uint32_t* data = pixGetData(mask);
    const int w = std::min<int>(image.width(), int(pixGetWidth(mask)));
    const int h = std::min<int>(image.height(), int(pixGetHeight(mask)));
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = data + size_t(y) * size_t(wpl);
        uint8_t* dst = image.scanLine(y);
        for (int word = 0; word * 32 < w; ++word) {
            if (!row[word])
                continue;
            for (int bit = 0; bit < 32 && word * 32 + bit < w; ++bit) {
                if (!(row[word] & (0x80000000u >> bit)))
                    continue;
                const int x = word * 32 + bit;
                if (mono) {
                    const uint8_t m = uint8_t(0x80 >> (x & 7));
                    dst[x >> 3] = oneIsInk ? dst[x >> 3] & ~m : dst[x >> 3] | m;
                } else {
                    std::memset(dst + x * channels, 255, size_t(channels));
                }
            }
        }
    }
    return withImage(page, std::move(image));
}

bool isEmpty(PIX* pix)
{
    l_int32 empty = 1;
    return pixZero(pix, &empty) != 0 || empty;
}

// Runs one step on the page held; a failure inside leaves the page as it was.
template <typename Step>
void applyToHeld(ImageControl& control, const char* name, Step&& step)
{
    const PagePtr page = control.dib();
    if (!page)
        throw ImagingError(kImagNoImage, std::string(name) + ": no image is held");
    PagePtr result;
    try {
        result = step(*page);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    if (result && result != page)
        control.setDib(std::move(result));
}

} // namespace

void CleanupStepOne(ImageControl& image, int maxAngle)
{
    const LeptonicaQuiet quiet;
    applyToHeld(image, "CleanupStepOne", [&](const Page& page) -> PagePtr {
        const double range = maxAngle > 0 ? std::min(maxAngle, 45) : 7.0;
        // A quarter of the pixels tell the skew as well as all of them on a
        // grey or colour page, for a fraction of the work.
        const bool bilevel = page.image.format() == QImage::Format_Mono;
        const PixPtr ink = inkOf(page.image, bilevel ? 1 : 2);
        if (!ink)
            return nullptr;
        // Sweep near 75 dpi, search near 150 dpi: enough for lines of print.
        const double dpi = (page.xdpi > 0 ? page.xdpi : kDefaultDpi) / (bilevel ? 1 : 2);
        const std::optional<double> angle = findSkew(ink.get(), reductionFor(dpi / 75), reductionFor(dpi / 150), range);
        if (!angle)
            return nullptr;
        return rotatedPage(page, *angle);
    });
}

void CleanupStepTwo(ImageControl& image, float speckSize, int border)
{
    const LeptonicaQuiet quiet;
    applyToHeld(image, "CleanupStepTwo", [&](const Page& page) -> PagePtr {
        const int speck = speckSize > 0 ? toPixels(speckSize, page) : 0;
        if (speck <= 0 && border != 1)
            return nullptr;
        const PixPtr ink = inkOf(page.image);
        if (!ink)
            return nullptr;
        PixPtr mask(pixCreateTemplate(ink.get()));
        if (!mask)
            return nullptr;
        if (speck > 0) {
            const PixPtr specks = isolatedSpecks(ink.get(), speck, std::max(1, toPixels(1.0, page)));
            if (!specks)
                return nullptr;
            pixOr(mask.get(), mask.get(), specks.get());
        }
        if (border == 1) {
            const PixPtr edge = darkBorder(ink.get(), std::max(4, toPixels(2.0, page)), toPixels(0.5, page));
            if (!edge)
                return nullptr;
            pixOr(mask.get(), mask.get(), edge.get());
        }
        if (isEmpty(mask.get()))
            return nullptr;
        return whitened(page, mask.get());
    });
}

PagePtr CleanPageForBarcode(const Page& page)
{
    const auto unchanged = [&] { return std::make_shared<Page>(page); };
    const LeptonicaQuiet quiet;
    try {
        if (page.image.isNull())
            return unchanged();
        PixPtr ink = inkOf(page.image);
        if (!ink)
            return unchanged();
        // Smaller than the smallest module a bill's barcode is printed with
        // (0.25 mm), so that no module of a matrix code goes.
        const int speck = std::max(1, int(0.2 * pixelsPerMm(page)));
        if (PixPtr specks = smallComponents(ink.get(), speck, 8))
            pixSubtract(ink.get(), ink.get(), specks.get());
        // A search area holds little print besides the code, whose edges give
        // the skew: swept at half resolution, searched at full, and taken
        // even when the peak is weak (Leptonica rates peaks on the scores of
        // whole pages). A wrong turn costs nothing here: this copy is read
        // only after the page as scanned gave nothing.
        if (const std::optional<double> angle = findSkew(ink.get(), 2, 1, 15.0, true)) {
            PixPtr turned(pixRotateShear(ink.get(), int(pixGetWidth(ink.get())) / 2,
                                         int(pixGetHeight(ink.get())) / 2, l_float32(*angle * kDegreesToRadians),
                                         L_BRING_IN_WHITE));
            if (turned)
                ink = std::move(turned);
        }
        // Bars broken across by white gaps (worn print heads, scratches) and
        // pin-holes: close gaps shorter than a module along the bars only, so
        // that no space between two bars is filled. (Codes turned a quarter,
        // bars along the rows, are not what this copy is for.)
        const int gap = std::max(2, int(std::lround(0.25 * pixelsPerMm(page))));
        if (PixPtr closed = PixPtr(pixCloseSafeBrick(nullptr, ink.get(), 1, gap)))
            ink = std::move(closed);
        QImage image = imageFromPix(ink.get());
        if (image.isNull())
            return unchanged();
        return withImage(page, std::move(image));
    } catch (const std::bad_alloc&) {
        return unchanged();
    }
}

} // namespace billscan
