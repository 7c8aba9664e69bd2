#include "PageCleanup.h"

#include "Globals.h"
#include "ImagingError.h"
#include "LeptonicaPtr.h"
#include "LeptonicaQuiet.h"
#include "PageInk.h"
#include "PageOps.h"
#include "PixConversion.h"
#include "ScannerBorder.h"
#include "WriteLog.h"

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
    const ToneReader tones(image);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = tones.row(y * step);
        uint32_t* dst = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < w; ++x)
            if (tones.at(x * step, row).ink())
                dst[x >> 5] |= 0x80000000u >> (x & 31);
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

bool isEmpty(PIX* pix)
{
    l_int32 empty = 1;
    return pixZero(pix, &empty) != 0 || empty;
}

// Components no larger than size x size pixels (both ways).
PixPtr smallComponents(PIX* pix, int size, int connectivity)
{
    return PixPtr(pixSelectBySize(pix, size, size, connectivity, L_SELECT_IF_BOTH, L_SELECT_IF_LTE, nullptr));
}

// Specks to remove: components of ink no larger than size either way with
// no other print within keepDistance. On grey and colour pages a speck's
// lighter rim (halo pixels wide) goes with it and is not taken for other
// print; print of any shade near it (a dot in a tinted box, a dark grain in a
// photograph) keeps it. Each small component is judged on its surroundings
// alone, so the cost follows the number of small components, not the page.
PixPtr isolatedSpecks(const PageInk& marks, int size, int keepDistance, int halo)
{
    PIXA* found = nullptr;
    const BoxaPtr boxes(pixConnComp(marks.ink.get(), &found, 8));
    const PixaPtr parts(found);
    PixPtr gone(pixCreateTemplate(marks.ink.get()));
    if (!boxes || !parts || !gone)
        return nullptr;
    const int pageW = int(pixGetWidth(gone.get())), pageH = int(pixGetHeight(gone.get()));
    const int rim = 2 * halo + 1;
    for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0 || w > size || h > size)
            continue;
        const PixPtr part(pixaGetPix(parts.get(), i, L_CLONE));
        const PixPtr framed(part ? pixAddBorder(part.get(), halo, 0) : nullptr);
        const PixPtr rimmed(framed && halo > 0 ? pixDilateBrick(nullptr, framed.get(), rim, rim) : nullptr);
        PIX* speck = halo > 0 ? rimmed.get() : framed.get();
        if (!speck)
            return nullptr;
        // The print around the speck (within keepDistance of its box), less
        // the speck and its rim: anything left keeps it.
        const int left = std::max(0, x - keepDistance), top = std::max(0, y - keepDistance);
        const int right = std::min(pageW, x + w + keepDistance), bottom = std::min(pageH, y + h + keepDistance);
        PixPtr around(pixCreate(right - left, bottom - top, 1));
        if (!around)
            return nullptr;
        pixRasterop(around.get(), 0, 0, right - left, bottom - top, PIX_SRC, marks.print.get(), left, top);
        pixRasterop(around.get(), x - halo - left, y - halo - top, w + 2 * halo, h + 2 * halo,
                    PIX_DST & PIX_NOT(PIX_SRC), speck, 0, 0);
        if (isEmpty(around.get()))
            pixRasterop(gone.get(), x - halo, y - halo, w + 2 * halo, h + 2 * halo, PIX_PAINT, speck, 0, 0);
    }
    if (halo > 0 && !pixAnd(gone.get(), gone.get(), marks.print.get()))
        return nullptr;
    return gone;
}

// The specks step two removes: ink no larger than sizeMm either way with no
// other print within a millimetre.
constexpr double kUsualSpeckMm = 0.3;

PixPtr loneSpecks(const Page& page, const PageInk& marks, double sizeMm)
{
    const bool bilevel = page.image.format() == QImage::Format_Mono;
    return isolatedSpecks(marks, std::max(1, toPixels(sizeMm, page)), std::max(1, toPixels(1.0, page)),
                          bilevel ? 0 : std::max(1, toPixels(0.1, page)));
}

// Turns the whole page about its centre with shears (each a shift of whole
// rows or columns, so ink keeps its exact darkness and no grey edges appear on
// a bilevel page) on a canvas large enough for every corner, bringing in
// white. The page keeps its size where what turns out of it is paper, scanner
// background or lone specks; it grows, on the sides needed, as far as print
// turned out. `lost` counts the print that did not fit (none, barring a
// fault); `print` is the print it is measured against.
struct Turned {
    PagePtr page;
    long long lost = 0;
    long long print = 0;
};

Turned turnedWhole(const Page& page, double degrees)
{
    const PageInk marks = inkOfPage(page.image);
    const PixPtr border = ScannerBorder(page.image, page.xdpi, page.ydpi);
    if (!marks.ink || !border)
        return {};
    const PixPtr specks = loneSpecks(page, marks, kUsualSpeckMm);
    PixPtr content(pixSubtract(nullptr, marks.print.get(), border.get()));
    if (!specks || !content || !pixSubtract(content.get(), content.get(), specks.get()))
        return {};
    const int w = page.width(), h = page.height();
    const double radians = degrees * kDegreesToRadians;
    const double c = std::abs(std::cos(radians)), s = std::abs(std::sin(radians));
    // The turned page and a few pixels more (shears move by whole pixels).
    const int cw = std::max(w, int(std::ceil(w * c + h * s)) + 4);
    const int ch = std::max(h, int(std::ceil(w * s + h * c)) + 4);
    const int ox = (cw - w) / 2, oy = (ch - h) / 2;
    // Three shears in place on the canvas: no pixel leaves it on the way.
    const QMargins room(ox, oy, cw - w - ox, ch - h - oy);
    const auto turn = [&](PixPtr canvas) -> PixPtr {
        if (!canvas || pixRotateShearIP(canvas.get(), cw / 2, ch / 2, l_float32(radians), L_BRING_IN_WHITE) != 0)
            return nullptr;
        return canvas;
    };
    const PixPtr turned = turn(pixFromImage(page.image, room));
    const PixPtr turnedContent =
        turn(PixPtr(pixAddBorderGeneral(content.get(), room.left(), room.right(), room.top(), room.bottom(), 0)));
    if (!turned || !turnedContent)
        return {};
    int left = ox, top = oy, right = ox + w, bottom = oy + h;
    BOX* found = nullptr;
    if (pixClipToForeground(turnedContent.get(), nullptr, &found) == 0 && found) {
        const BoxPtr box(found);
        left = std::min(left, int(box->x));
        top = std::min(top, int(box->y));
        right = std::max(right, int(box->x + box->w));
        bottom = std::max(bottom, int(box->y + box->h));
    }
    const BoxPtr keep(boxCreate(left, top, right - left, bottom - top));
    const PixPtr keptContent(keep ? pixClipRectangle(turnedContent.get(), keep.get(), nullptr) : nullptr);
    QImage image = imageFromPix(turned.get(), QRect(left, top, right - left, bottom - top));
    if (!keptContent || image.isNull())
        return {};
    const long long print = setPixels(content.get());
    return {withImage(page, std::move(image)), print - setPixels(keptContent.get()), print};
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

// What a step made of the page: the new page (null: unchanged), the print
// it changed or lost, and the page's print it is measured against (both
// outside the scanner border, which is no print).
struct StepResult {
    PagePtr page;
    long long changed = 0;
    long long print = 0;
};

// A step may change at most 2% of the page's print, or 1/2000 of the page's
// area where that is more (a nearly blank page may lose its dust). More
// means it took print for specks or background: the page stays as scanned.
constexpr double kMaxPrintShare = 0.02;
constexpr double kMaxAreaShare = 0.0005;

bool changesTooMuch(const StepResult& r, const Page& page)
{
    const double area = double(page.width()) * double(page.height());
    return double(r.changed) > std::max(kMaxPrintShare * double(r.print), kMaxAreaShare * area);
}

// Runs one step on page; a failure inside leaves the page as it was, and so
// does a result that changes too much of its print (with a log line).
template <typename Step>
PagePtr applyTo(const PagePtr& page, const char* name, Step&& step)
{
    if (!page || page->image.isNull())
        throw ImagingError(kImagNoImage, std::string(name) + ": no image is held");
    StepResult result;
    try {
        result = step(*page);
    } catch (const std::bad_alloc&) {
        result = {};
    }
    if (!result.page || result.page == page)
        return page;
    if (changesTooMuch(result, *page)) {
        const double percent = result.print > 0 ? 100.0 * double(result.changed) / double(result.print) : 100.0;
        WriteLog(QString::fromLatin1(name) + QStringLiteral("-会改动本页%1%的印迹（%2点，上限%3%），本页按扫描原样保存")
                                                 .arg(percent, 0, 'f', 1)
                                                 .arg(result.changed)
                                                 .arg(kMaxPrintShare * 100.0),
                 gAppTitle + QStringLiteral("[ScanView]"));
        return page;
    }
    return normalizedPage(std::move(result.page));
}

} // namespace

PagePtr CleanupStepOne(const PagePtr& scanned, int maxAngle)
{
    const LeptonicaQuiet quiet;
    return applyTo(scanned, "CleanupStepOne", [&](const Page& page) -> StepResult {
        const double range = maxAngle > 0 ? std::min(maxAngle, 45) : 7.0;
        // A quarter of the pixels tell the skew as well as all of them on a
        // grey or colour page, for a fraction of the work.
        const bool bilevel = page.image.format() == QImage::Format_Mono;
        const PixPtr ink = inkOf(page.image, bilevel ? 1 : 2);
        if (!ink)
            return {};
        // Sweep near 75 dpi, search near 150 dpi: enough for lines of print.
        const double dpi = (page.xdpi > 0 ? page.xdpi : kDefaultDpi) / (bilevel ? 1 : 2);
        const std::optional<double> angle = findSkew(ink.get(), reductionFor(dpi / 75), reductionFor(dpi / 150), range);
        if (!angle)
            return {};
        const Turned turned = turnedWhole(page, *angle);
        return {turned.page, turned.lost, turned.print};
    });
}

PagePtr CleanupStepTwo(const PagePtr& scanned, float speckSize, int border)
{
    const LeptonicaQuiet quiet;
    return applyTo(scanned, "CleanupStepTwo", [&](const Page& page) -> StepResult {
        const int speck = speckSize > 0 ? toPixels(speckSize, page) : 0;
        if (speck <= 0 && border != 1)
            return {};
        const PageInk marks = inkOfPage(page.image);
        if (!marks.ink || !marks.print)
            return {};
        PixPtr edge(border == 1 ? ScannerBorder(page.image, page.xdpi, page.ydpi)
                                : PixPtr(pixCreateTemplate(marks.ink.get())));
        if (!edge)
            return {};
        PixPtr specks;
        if (speck > 0) {
            specks = loneSpecks(page, marks, speckSize);
            // Specks in the border go with it.
            if (!specks || !pixSubtract(specks.get(), specks.get(), edge.get()))
                return {};
        }
        const bool noSpecks = !specks || isEmpty(specks.get());
        if (noSpecks && isEmpty(edge.get()))
            return {};
        const PixPtr print(pixSubtract(nullptr, marks.print.get(), edge.get()));
        if (!print)
            return {};
        const long long changed = noSpecks ? 0 : setPixels(specks.get());
        if (!noSpecks)
            pixOr(edge.get(), edge.get(), specks.get());
        return {whitened(page, edge.get()), changed, setPixels(print.get())};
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
