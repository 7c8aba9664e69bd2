#include "BarcodeReader.h"

#include "BarcodeReaderImages.h"
#include "LeptonicaPtr.h"
#include "LeptonicaQuiet.h"
#include "LinearReadCheck.h"
#include "PageOps.h"
#include "PixConversion.h"
#include "WriteLog.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace billscan {

namespace {

using LumOctet = std::array<uint8_t, 8>;

// One packed byte of a bilevel row (most significant bit leftmost) as eight
// luminance samples, 0 for ink and 255 for paper.
constexpr std::array<LumOctet, 256> makeOctets(bool oneIsInk)
{
    std::array<LumOctet, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const bool set = (byte & (0x80 >> bit)) != 0;
            table[size_t(byte)][size_t(bit)] = set == oneIsInk ? 0 : 255;
        }
    return table;
}

constexpr std::array<LumOctet, 256> kInkIsOne = makeOctets(true);
constexpr std::array<LumOctet, 256> kInkIsZero = makeOctets(false);

struct PixelBuffer {
    std::unique_ptr<uint8_t[]> data;
    int stride = 0;
};

// zxing-cpp reads 8-bit samples only. A bilevel page becomes a luminance
// buffer one table look-up per eight pixels; rows are padded to whole octets
// so that the last byte of a row needs no special case.
PixelBuffer expandBilevel(const QImage& mono)
{
    const bool oneIsInk = mono.colorCount() < 2 || qGray(mono.color(1)) < qGray(mono.color(0));
    const auto& octets = oneIsInk ? kInkIsOne : kInkIsZero;
    PixelBuffer lum;
    const int bytes = (mono.width() + 7) / 8;
    lum.stride = bytes * 8;
    lum.data.reset(new uint8_t[size_t(lum.stride) * size_t(mono.height())]);
    for (int y = 0; y < mono.height(); ++y) {
        const uint8_t* src = mono.constScanLine(y);
        uint8_t* dst = lum.data.get() + size_t(y) * size_t(lum.stride);
        for (int i = 0; i < bytes; ++i)
            std::memcpy(dst + 8 * i, octets[src[i]].data(), 8);
    }
    return lum;
}

// The view's pixels with rows and columns swapped: codes printed upright
// read along its rows. (zxing-cpp's own turned search misplaces what it
// reads in a bilevel image read as it is, and the checks of linear reads
// need to know where they were.)
PixelBuffer transposed(const ZXing::ImageView& view)
{
    const int w = view.width(), h = view.height(), size = view.pixStride();
    PixelBuffer t;
    t.stride = h * size;
    t.data.reset(new uint8_t[size_t(t.stride) * size_t(w)]);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = view.data(0, y);
        uint8_t* dst = t.data.get() + size_t(y) * size_t(size);
        for (int x = 0; x < w; ++x, src += size, dst += t.stride)
            std::memcpy(dst, src, size_t(size));
    }
    return t;
}

constexpr ZXing::BarcodeFormats kLinearFormats = ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39
    | ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::Codabar | ZXing::BarcodeFormat::EAN8
    | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA | ZXing::BarcodeFormat::UPCE
    | ZXing::BarcodeFormat::ITF;
constexpr ZXing::BarcodeFormats kMatrixFormats =
    ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::PDF417;

ZXing::DecodeHints hintsFor(ZXing::BarcodeFormats formats, const BarcodeOptions& options, bool bilevel,
                            int maxSymbols)
{
    ZXing::DecodeHints hints;
    hints.setFormats(formats)
        .setTryHarder(true)
        .setTryRotate(options.tryRotate)
        // zxing-cpp 1.4.0 as Debian builds it has its assertions on, and a
        // linear code found both at full and at reduced scale aborts the
        // process while the two results are compared. (A search that stops
        // at its first code cannot get that far, but reduced scales cost
        // time and find nothing a bill's search area needs.)
        .setTryDownscale(false)
        .setMinLineCount(uint8_t(std::clamp(options.minLineCount, 1, 255)))
        .setMaxNumberOfSymbols(uint8_t(maxSymbols > 0 ? std::min(maxSymbols, 255) : 255))
        .setReturnErrors(false)
        .setTryCode39ExtendedMode(false)
        .setReturnCodabarStartEnd(false)
        .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Ignore)
        // A bilevel page is thresholded already; reading 0 as ink and
        // anything else as paper keeps every pixel as scanned and saves the
        // local-average pass.
        .setBinarizer(bilevel ? ZXing::Binarizer::BoolCast : ZXing::Binarizer::LocalAverage);
    return hints;
}

// Which look a search is, for what its reads are worth (Agreement).
struct Look {
    // zxing-cpp's own first try at the page as scanned, whose reads stand on
    // their own (but small retail codes').
    bool firstTry = false;
    // Pixels of the image searched a pixel of the page.
    double scale = 1;
    // The scale of the samples the image's own are made from: its own, but
    // for a doubled copy, whose samples are those it doubles.
    double grid = 1;
    // The same for the reads of small retail codes (kSmallRetailModule):
    // a copy enlarged by smoothing under twice keeps each of its samples so
    // close to one of the image it enlarges that such bars blur alike in
    // both (a UPC-A and a UPC-E of 1.5 pixels a module misread into the same
    // numbers at the size photographed and half as large again).
    double retailGrid = 1;
};

// One image as a search reads it: the samples zxing-cpp reads, and the same
// pixels as ink (0) and paper (255) for the checks of linear reads and the
// DataMatrix candidates.
struct SearchImage {
    ZXing::ImageView view;
    ZXing::ImageView ink;
    const QImage& mono;
    bool bilevel;  // view is ink itself, read as it is (no thresholding)
    // The matrix symbologies looked for when options.matrix is set.
    ZXing::BarcodeFormats matrixFormats = kMatrixFormats;
    Look look;
};

// One number a look found, whether it may name a bill on its own, and the
// grid of samples the look read it on (the copy's scale against the page's;
// see Agreement).
struct Read {
    QString text;
    bool alone = false;
    double grid = 1;
};
using Reads = std::vector<Read>;

// EAN-13, EAN-8, UPC-A and UPC-E carry one check digit, which lets a wrong
// read through one time in ten: the width of a module of the read, in the
// pixels of the image searched; 0 for other symbologies.
double retailModule(const ZXing::Result& r)
{
    double modules = 0;
    switch (r.format()) {
    case ZXing::BarcodeFormat::EAN8: modules = 67; break;
    case ZXing::BarcodeFormat::UPCE: modules = 51; break;
    case ZXing::BarcodeFormat::EAN13:
    case ZXing::BarcodeFormat::UPCA: modules = 95; break;
    default: return 0;
    }
    int start = r.position()[0].x, end = start;
    for (const ZXing::PointI& q : r.position()) {
        start = std::min(start, q.x);
        end = std::max(end, q.x);
    }
    return (end - start) / modules;
}

// Printed with fewer than 2.5 pixels of the page a module, a retail code's
// bars blur into each other often enough that its check digit is no guard
// (a soft EAN-13 of 2 pixels a module read as another number by zxing-cpp's
// first try): a read from the first try waits for a second look. Under 1.35
// pixels the pixels no longer hold its bars: every look at them, at any
// threshold or scale, can make the same misread of them (small photographed
// UPC-Es read as other numbers, check digit passed, by two looks alike), so
// none is taken.
constexpr double kSmallRetailModule = 2.5;
constexpr double kLeastRetailModule = 1.35;

void appendText(Reads& texts, const ZXing::Result& r, const SearchImage& image)
{
    const QString text = QString::fromStdString(r.text());
    const Look& look = image.look;
    const double module = retailModule(r) / look.scale;
    if (module > 0 && module < kLeastRetailModule)
        return;
    const bool small = module > 0 && module < kSmallRetailModule;
    if (std::none_of(texts.begin(), texts.end(), [&](const Read& read) { return read.text == text; }))
        texts.push_back({text, look.firstTry && !small, small ? look.retailGrid : look.grid});
}

// A PDF417 read at error correction level 0 has two check codewords only,
// which a misread of its row indicators (blur, low resolution: the symbol
// taken for another of other rows and columns) can pass by chance; printers
// use the recommended level 2 or more.
bool trusted(const ZXing::Result& r)
{
    return r.isValid() && !(r.format() == ZXing::BarcodeFormat::PDF417 && r.ecLevel() == "0");
}

void appendTexts(Reads& texts, const ZXing::Results& results, const SearchImage& image)
{
    for (const ZXing::Result& r : results)
        if (trusted(r))
            appendText(texts, r, image);
}

// Share of the positions along one side of box where ink lies within depth
// pixels inside that side.
double sideInk(PIX* pix, const QRect& box, int side, int depth)
{
    const bool vertical = side == 0 || side == 2; // left, right
    const int along = vertical ? box.height() : box.width();
    int inked = 0;
    for (int i = 0; i < along; ++i)
        for (int k = 0; k < depth; ++k) {
            const int x = side == 0 ? box.left() + k : side == 2 ? box.right() - k : box.left() + i;
            const int y = side == 1 ? box.bottom() - k : side == 3 ? box.top() + k : box.top() + i;
            l_uint32 v = 0;
            pixGetPixel(pix, x, y, &v);
            if (v) {
                ++inked;
                break;
            }
        }
    return double(inked) / along;
}

// zxing-cpp 1.4.0 looks for a DataMatrix only along the centre row and
// column of the image, and misses one that lies elsewhere. Every DataMatrix
// has a solid L along two adjacent sides, which belongs to one connected
// blob spanning the symbol; such blobs are searched again with the blob at
// the centre. Text rarely has two solid sides, so few blobs qualify.
std::vector<QRect> dataMatrixCandidates(const QImage& mono)
{
    constexpr int kMinSide = 14;    // 10 modules of 1.4 px
    constexpr int kMaxCandidates = 24;
    const PixPtr pix = pixFromImage(mono);
    if (!pix)
        return {};
    const BoxaPtr boxes(pixConnCompBB(pix.get(), 8));
    if (!boxes)
        return {};
    std::vector<QRect> found;
    const int n = boxaGetCount(boxes.get());
    for (int i = 0; i < n; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        if (std::min(w, h) < kMinSide || std::max(w, h) > 5 * std::min(w, h))
            continue;
        const QRect box(x, y, w, h);
        // Deep enough for an L turned by up to 10 degrees.
        const int depth = std::max(2, std::min(w, h) / 6);
        bool solid[4];
        for (int side = 0; side < 4; ++side)
            solid[side] = sideInk(pix.get(), box, side, depth) >= 0.85;
        if ((solid[0] || solid[2]) && (solid[1] || solid[3]))
            found.push_back(box);
    }
    std::sort(found.begin(), found.end(), [](const QRect& a, const QRect& b) {
        return qint64(a.width()) * a.height() > qint64(b.width()) * b.height();
    });
    if (found.size() > size_t(kMaxCandidates))
        found.resize(size_t(kMaxCandidates));
    return found;
}

void appendOffCentreDataMatrix(Reads& texts, const SearchImage& image, ZXing::DecodeHints hints)
{
    const ZXing::ImageView& view = image.view;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix).setTryRotate(true);
    for (const QRect& box : dataMatrixCandidates(image.mono)) {
        const int margin = std::max(8, std::max(box.width(), box.height()) * 3 / 10);
        const QRect area = box.adjusted(-margin, -margin, margin, margin) & QRect(0, 0, view.width(), view.height());
        appendTexts(texts, ZXing::ReadBarcodes(view.cropped(area.x(), area.y(), area.width(), area.height()), hints),
                    image);
    }
}

ZXing::ImageView viewOf(const PixelBuffer& buffer, int width, int height, ZXing::ImageFormat format)
{
    return {buffer.data.get(), width, height, format, buffer.stride};
}

Reads search(const SearchImage& image, const BarcodeOptions& options)
{
    const ZXing::ImageView& view = image.view;
    Reads texts;
    if (options.linear) {
        // One linear code per search, never more: zxing-cpp 1.4.0 with its
        // assertions on aborts the process when one search finds the same
        // linear code twice (the same number printed twice on a bill, or a
        // code at 45 degrees read both across and along), and only a search
        // that stops at its first code cannot.
        ZXing::DecodeHints hints = hintsFor(kLinearFormats, options, image.bilevel, 1);
        hints.setTryRotate(false);
        const auto readAlongRows = [&](const ZXing::ImageView& rows, const ZXing::ImageView& ink) {
            for (const ZXing::Result& r : ZXing::ReadBarcodes(rows, hints))
                if (r.isValid() && LinearReadHolds(rows, ink, r, hints))
                    appendText(texts, r, image);
        };
        readAlongRows(view, image.ink);
        if (texts.empty() && options.tryRotate) {
            const PixelBuffer turned = transposed(view);
            const ZXing::ImageView turnedView = viewOf(turned, view.height(), view.width(), view.format());
            if (image.bilevel) {
                readAlongRows(turnedView, turnedView);
            } else {
                const PixelBuffer turnedInk = transposed(image.ink);
                readAlongRows(turnedView, viewOf(turnedInk, view.height(), view.width(), ZXing::ImageFormat::Lum));
            }
        }
        if (options.firstOnly && !texts.empty())
            return texts;
    }
    if (options.matrix) {
        const ZXing::DecodeHints hints =
            hintsFor(image.matrixFormats, options, image.bilevel, options.firstOnly ? 1 : 0);
        appendTexts(texts, ZXing::ReadBarcodes(view, hints), image);
        if (options.firstOnly && !texts.empty())
            return texts;
        if (image.matrixFormats.testFlag(ZXing::BarcodeFormat::DataMatrix))
            appendOffCentreDataMatrix(texts, image, hints);
    }
    if (options.firstOnly && texts.size() > 1)
        texts.resize(1);
    return texts;
}

// Images at least this long are searched again at a half and a third of
// their size.
constexpr int kReduceFrom = 1000;

// The image (grey or RGB888) at 1/factor of its width and height, each
// pixel the mean of the factor x factor it covers.
QImage areaReduced(const QImage& image, int factor)
{
    const int channels = image.format() == QImage::Format_RGB888 ? 3 : 1;
    QImage small(image.width() / factor, image.height() / factor, image.format());
    std::vector<int> sums(size_t(small.width()) * size_t(channels));
    const int count = factor * factor;
    for (int y = 0; y < small.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < factor; ++k) {
            const uint8_t* row = image.constScanLine(factor * y + k);
            for (int x = 0; x < small.width() * factor; ++x)
                for (int c = 0; c < channels; ++c)
                    sums[size_t(x / factor * channels + c)] += row[x * channels + c];
        }
        uint8_t* out = small.scanLine(y);
        for (size_t i = 0; i < sums.size(); ++i)
            out[i] = uint8_t((sums[i] + count / 2) / count);
    }
    return small;
}

// Where a colour page carries marks of a strong colour over its print (a
// red stamp, blue pen strokes), the channel in which those marks are nearly
// as light as the paper while black print stays black: red for red marks,
// blue for blue ones. A null image when under 1/500 of the page is so
// coloured.
QImage channelWithoutMarks(const QImage& rgb)
{
    if (rgb.format() != QImage::Format_RGB888)
        return {};
    long red = 0, blue = 0;
    for (int y = 0; y < rgb.height(); y += 2) {
        const uint8_t* p = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); x += 2, p += 6) {
            red += p[0] > 120 && p[0] - std::max(p[1], p[2]) > 70;
            blue += p[2] > 120 && p[2] - std::max(p[0], p[1]) > 70;
        }
    }
    const long enough = long(rgb.width()) * rgb.height() / 4 / 500;
    if (std::max(red, blue) < enough)
        return {};
    const int channel = red >= blue ? 0 : 2;
    QImage out(rgb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const uint8_t* p = rgb.constScanLine(y);
        uint8_t* d = out.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            d[x] = p[3 * x + channel];
    }
    return out;
}

// What the looks at a page found, and which numbers may name a bill: those
// of zxing-cpp's first try at the page as scanned, and any that a second
// look read alike on another grid of samples (the page's reduced to a half
// or a third, or enlarged by smoothing half as large again or three times).
// A misread comes of the samples a look makes of the bars; samples laid
// elsewhere on them do not misread into the same number. Looks at the same
// samples are no second look, whatever they do with them: the other
// threshold, another sharpening, a doubled copy (each of its samples a mix
// of the two nearest of the copy it doubles) read blur into the same wrong
// bars (a Code 39 "0" out of a longer number, a UPC-A with its last digits
// wrong, each read by two such looks alike); nor, for a small retail code,
// a copy enlarged under twice (Look::retailGrid).
class Agreement {
public:
    explicit Agreement(double dpi) : dpi_(dpi > 0 ? dpi : 300) {}
    // The page's resolution, which tells the scale of a copy's.
    double dpi() const { return dpi_; }
    // Takes one look's reads; true once a number may name the bill.
    bool add(const Reads& reads)
    {
        for (const Read& r : reads)
            if (r.alone || std::any_of(seen_.begin(), seen_.end(), [&](const Read& s) {
                    return s.text == r.text && std::abs(s.grid - r.grid) > 0.01 * std::max(s.grid, r.grid);
                }))
                if (std::find(agreed_.begin(), agreed_.end(), r.text) == agreed_.end())
                    agreed_.push_back(r.text);
        seen_.insert(seen_.end(), reads.begin(), reads.end());
        return !agreed_.empty();
    }
    // Something read that no second look has agreed with yet.
    bool waiting() const { return agreed_.empty() && !seen_.empty(); }
    // How many reads the looks have made.
    std::size_t seen() const { return seen_.size(); }
    const std::vector<QString>& texts() const { return agreed_; }

private:
    double dpi_;
    Reads seen_;
    std::vector<QString> agreed_;
};

// A grey or colour page: the samples themselves through zxing-cpp's own
// thresholds (a local one for matrix codes, one a row for linear codes),
// with ink told on the page's locally thresholded copy.
Reads searchSamples(const QImage& image, const QImage& mono, const BarcodeOptions& options,
                    ZXing::BarcodeFormats matrixFormats, const Look& look)
{
    const PixelBuffer ink = expandBilevel(mono);
    const ZXing::ImageView inkView = viewOf(ink, mono.width(), mono.height(), ZXing::ImageFormat::Lum);
    const ZXing::ImageFormat format =
        image.format() == QImage::Format_RGB888 ? ZXing::ImageFormat::RGB : ZXing::ImageFormat::Lum;
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), format, int(image.bytesPerLine()));
    return search({view, inkView, mono, false, matrixFormats, look}, options);
}

Reads searchBilevel(const QImage& mono, const BarcodeOptions& options,
                    ZXing::BarcodeFormats matrixFormats = kMatrixFormats, const Look& look = {})
{
    const PixelBuffer ink = expandBilevel(mono);
    const ZXing::ImageView inkView = viewOf(ink, mono.width(), mono.height(), ZXing::ImageFormat::Lum);
    return search({inkView, inkView, mono, true, matrixFormats, look}, options);
}

QImage thresholded(const QImage& image, double dpi)
{
    Page page;
    page.image = image;
    page.xdpi = page.ydpi = dpi;
    return locallyThresholdedPage(page)->image;
}

// A grey or colour copy made for the search, at two thresholds, each a look
// of its own: ink told from paper by its surroundings (which keeps codes on
// unevenly lit, faded and coloured paper), then the samples through
// zxing-cpp's own, which part slightly blurred bars better. gridDpi: the
// resolution of the image this one doubles (Look::grid); retailGridDpi:
// that of the image it enlarges under twice (Look::retailGrid); 0 for
// none. True once a number may name the bill.
bool searchGrey(const QImage& image, double dpi, const BarcodeOptions& options, Agreement& agreed,
                ZXing::BarcodeFormats matrixFormats = kMatrixFormats, double gridDpi = 0, double retailGridDpi = 0)
{
    const QImage mono = thresholded(image, dpi);
    const double scale = dpi / agreed.dpi();
    const double grid = gridDpi > 0 ? gridDpi : dpi;
    const Look look{false, scale, grid / agreed.dpi(), (retailGridDpi > 0 ? retailGridDpi : grid) / agreed.dpi()};
    return agreed.add(searchBilevel(mono, options, matrixFormats, look))
        || agreed.add(searchSamples(image, mono, options, matrixFormats, look));
}

// The looks after the first at a grey or colour image (RGB888 or
// Grayscale8), until a number is agreed on.
void laterLooks(const QImage& image, double dpi, const BarcodeOptions& options, Agreement& agreed)
{
    // A stamp or pen strokes of a strong colour across a code: the channel
    // in which they fade into the paper. What it reads there, the page's
    // other samples may not: the looks below look at the channel then.
    if (const QImage channel = channelWithoutMarks(image); !channel.isNull()) {
        const std::size_t before = agreed.seen();
        if (searchGrey(channel, dpi, options, agreed))
            return;
        if (agreed.seen() > before) {
            laterLooks(channel, dpi, options, agreed);
            return;
        }
    }
    // Where something looks like the bars of a linear code (PDF417's rows
    // are bars too). A large image is looked at in its copy at half the
    // size, where the blur of a photograph taken close by is that of a scan.
    const bool large = std::max(image.width(), image.height()) >= kReduceFrom;
    QImage grey = image.format() == QImage::Format_Grayscale8 ? image
                                                                : image.convertToFormat(QImage::Format_Grayscale8);
    double greyDpi = dpi;
    if (large) {
        grey = areaReduced(grey, 2);
        greyDpi /= 2;
    }
    const std::vector<LinearCodeRegion> regions = linearCodeRegions(grey);
    BarcodeOptions linear = options;
    // A number read that no look on another grid of samples has agreed with
    // (the looks at the page's own samples are often the only ones that read
    // small or soft bars at all): those parts enlarged by smoothing, half as
    // large again and three times, where the samples fall elsewhere on the
    // bars (but for small retail codes half as large again: Look::retailGrid),
    // steepened alike; then half as large again steepened harder, for the
    // spaces that heavy blur filled. As soon as a number waits, after the
    // reduced copies (which cost less) and before the looks at the page's
    // own samples, which cannot confirm a read of them.
    bool enlargedDone = false;
    const auto enlarged = [&] {
        enlargedDone = true;
        for (const LinearCodeRegion& region : regions) {
            linear.tryRotate = options.tryRotate && !region.standing;
            const QImage part = grey.copy(region.area);
            for (const auto& [factor, amount] : {std::pair{1.5, 1.75}, std::pair{3.0, 1.75}, std::pair{1.5, 3.0}}) {
                const QImage larger =
                    part.scaled(part.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                if (searchGrey(sharpened(larger, int(std::lround(1.5 * factor)), amount), greyDpi * factor, linear,
                               agreed, ZXing::BarcodeFormat::PDF417, 0, factor < 2 ? greyDpi : 0))
                    return true;
            }
        }
        return false;
    };
    // A large image (a photograph, a whole page) at a half and a third of its
    // size: blur and noise shrink with it, and a code of large modules keeps
    // enough; and an image of any size while a number read waits for a
    // second look. (Searches of our own on copies: zxing-cpp's own reduced
    // scales abort the process when a code is found at two of them.)
    for (const int factor : {2, 3}) {
        if (!large && !agreed.waiting())
            break;
        if (searchGrey(areaReduced(image, factor), dpi / factor, options, agreed))
            return;
    }
    if (agreed.waiting() && enlarged())
        return;
    // Modules of one or one and a half pixels (150 dpi, small codes) and
    // blur, in the parts that look like bars: at twice the size, steepened,
    // which gives whole pixels to every bar and space; then at the size
    // scanned, steepened harder, which gives back the spaces that blur
    // filled.
    for (const LinearCodeRegion& region : regions) {
        linear.tryRotate = options.tryRotate && !region.standing;
        const QImage part = grey.copy(region.area);
        if (searchGrey(sharpened(doubled(part), 3, 1.5), greyDpi * 2, linear, agreed, ZXing::BarcodeFormat::PDF417,
                       greyDpi)
            || searchGrey(sharpened(part, 2, 2.0), greyDpi, linear, agreed, ZXing::BarcodeFormat::PDF417))
            return;
    }
    if (!agreed.waiting() || (!enlargedDone && enlarged()))
        return;
    // A code read whole that no part holds (print or strokes across its
    // bars): the whole image half as large again.
    if (!large)
        searchGrey(image.scaled(image.size() * 1.5, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), dpi * 1.5,
                   options, agreed, kMatrixFormats, 0, dpi);
}

std::vector<QString> readTexts(const Page& page, const QImage& givenMono, const BarcodeOptions& options)
{
    const QImage& image = page.image;
    Agreement agreed(page.xdpi);
    if (image.format() == QImage::Format_Mono) {
        // A bilevel page read as it is; what it alone cannot vouch for, its
        // grey copy at other scales.
        if (agreed.add(searchBilevel(image, options, kMatrixFormats, {options.asScanned})) || !agreed.waiting())
            return agreed.texts();
        laterLooks(image.convertToFormat(QImage::Format_Grayscale8), page.xdpi, options, agreed);
        return agreed.texts();
    }
    // zxing-cpp's first try at the samples as scanned; then the looks of our
    // own, the locally thresholded copy first.
    const QImage mono = givenMono.isNull() ? thresholded(image, page.xdpi) : givenMono;
    if (agreed.add(searchSamples(image, mono, options, kMatrixFormats, {options.asScanned}))
        || agreed.add(searchBilevel(mono, options)))
        return agreed.texts();
    laterLooks(image, page.xdpi, options, agreed);
    return agreed.texts();
}

std::vector<QString> readPage(const Page& page, const Page* thresholded, const BarcodeOptions& options)
{
    const LeptonicaQuiet quiet;
    try {
        const QImage& image = page.image;
        if (image.isNull())
            return {};
        const bool usable = thresholded && thresholded->image.format() == QImage::Format_Mono
            && thresholded->image.size() == image.size();
        const QImage mono = usable ? thresholded->image : QImage();
        switch (image.format()) {
        case QImage::Format_Mono:
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB888:
            return readTexts(page, mono, options);
        default: {
            Page normalized = page;
            normalized.image = normalizedImage(image);
            return readTexts(normalized, mono, options);
        }
        }
    } catch (const std::exception& e) {
        // zxing-cpp reports images it cannot take by throwing; a page that
        // cannot be searched has no barcode we could trust.
        WriteLog(QStringLiteral("ReadBarcodeTexts-Err:") + QString::fromLocal8Bit(e.what()), QStringLiteral("ScanView"));
        return {};
    } catch (...) {
        WriteLog(QStringLiteral("ReadBarcodeTexts-Err: the page could not be searched"), QStringLiteral("ScanView"));
        return {};
    }
}

} // namespace

std::vector<QString> ReadBarcodeTexts(const Page& page, const BarcodeOptions& options)
{
    return readPage(page, nullptr, options);
}

std::vector<QString> ReadBarcodeTexts(const Page& page, const Page& thresholded, const BarcodeOptions& options)
{
    return readPage(page, &thresholded, options);
}

} // namespace billscan
