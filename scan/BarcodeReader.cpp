#include "BarcodeReader.h"

#include "LeptonicaPtr.h"
#include "LeptonicaQuiet.h"
#include "PageOps.h"
#include "PixConversion.h"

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

// zxing-cpp reads 8-bit samples only. A bilevel page becomes a luminance
// buffer one table look-up per eight pixels; rows are padded to whole octets
// so that the last byte of a row needs no special case.
struct LumBuffer {
    std::unique_ptr<uint8_t[]> data;
    int stride = 0;
};

LumBuffer expandBilevel(const QImage& mono)
{
    const bool oneIsInk = mono.colorCount() < 2 || qGray(mono.color(1)) < qGray(mono.color(0));
    const auto& octets = oneIsInk ? kInkIsOne : kInkIsZero;
    LumBuffer lum;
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
        // process while the two results are compared.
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

void appendText(std::vector<QString>& texts, const ZXing::Result& r)
{
    const QString text = QString::fromStdString(r.text());
    if (std::find(texts.begin(), texts.end(), text) == texts.end())
        texts.push_back(text);
}

void appendTexts(std::vector<QString>& texts, const ZXing::Results& results)
{
    for (const ZXing::Result& r : results)
        if (r.isValid())
            appendText(texts, r);
}

// A scan line that crosses a slanted linear code enters through one long
// edge and leaves through the other. What it sees between looks like a
// shorter code with quiet zones at both ends, and where the symbology has no
// check of its own (ITF as bills use it) or a single check digit (EAN-8 read
// from the middle of an EAN-13 or UPC-A, one time in ten) that reading
// passes, on its next few neighbours too. A whole code reads the same far
// across its bars, a run of its bars does not: such a read counts only when
// a band of lines four modules beyond those that read it reads the same. A
// slanted whole code with short bars may fail this too; the straightened
// copy reads it. Code 128, 39, 93 and Codabar need no such check: a run of
// their bars lacks the start and stop characters or the check characters.
//
// How far across, as a share of the read's length; 0 for no check.
double acrossShare(const ZXing::Result& read)
{
    switch (read.format()) {
    case ZXing::BarcodeFormat::ITF:
        // Two digits take 18 modules (wide elements 3 modules), start and
        // stop 9.
        return 4.0 / (9.0 * double(read.text().size()) + 9.0);
    case ZXing::BarcodeFormat::EAN8:
        return 4.0 / 67;
    case ZXing::BarcodeFormat::UPCE:
        return 4.0 / 51;
    case ZXing::BarcodeFormat::EAN13:
    case ZXing::BarcodeFormat::UPCA:
        return 4.0 / 95;
    default:
        return 0;
    }
}

bool readAgainAcross(const ZXing::ImageView& view, const ZXing::Result& read, ZXing::DecodeHints hints)
{
    const ZXing::Position& p = read.position(); // ends of the first and the last line that read it
    int minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (const ZXing::PointI& q : p) {
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
    }
    const bool alongRows = p[0].y == p[1].y;
    const int length = alongRows ? maxX - minX : maxY - minY;
    const int offset = std::max(3, int(std::lround(acrossShare(read) * length)));
    const int margin = 3 * offset + 2; // room for the quiet zones
    hints.setFormats(read.format()).setMinLineCount(2).setMaxNumberOfSymbols(1).setTryRotate(!alongRows);
    for (const int side : {-1, 1}) {
        ZXing::ImageView band = view;
        if (alongRows) {
            const int y = side < 0 ? minY - offset : maxY + offset;
            if (y < 1 || y + 2 > view.height())
                continue;
            const int x0 = std::max(0, minX - margin), x1 = std::min(view.width(), maxX + margin);
            band = view.cropped(x0, y - 1, x1 - x0, 3);
        } else {
            const int x = side < 0 ? minX - offset : maxX + offset;
            if (x < 1 || x + 2 > view.width())
                continue;
            const int y0 = std::max(0, minY - margin), y1 = std::min(view.height(), maxY + margin);
            band = view.cropped(x - 1, y0, 3, y1 - y0);
        }
        for (const ZXing::Result& again : ZXing::ReadBarcodes(band, hints))
            if (again.isValid() && again.text() == read.text())
                return true;
    }
    return false;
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

void appendOffCentreDataMatrix(std::vector<QString>& texts, const ZXing::ImageView& view, const QImage& mono,
                               ZXing::DecodeHints hints)
{
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix).setTryRotate(true);
    for (const QRect& box : dataMatrixCandidates(mono)) {
        const int margin = std::max(8, std::max(box.width(), box.height()) * 3 / 10);
        const QRect area = box.adjusted(-margin, -margin, margin, margin) & QRect(0, 0, view.width(), view.height());
        appendTexts(texts, ZXing::ReadBarcodes(view.cropped(area.x(), area.y(), area.width(), area.height()), hints));
    }
}

std::vector<QString> readTexts(const QImage& image, const BarcodeOptions& options)
{
    const bool bilevel = image.format() == QImage::Format_Mono;
    LumBuffer lum;
    const uint8_t* data = image.constBits();
    int stride = int(image.bytesPerLine());
    ZXing::ImageFormat format = ZXing::ImageFormat::Lum;
    if (bilevel) {
        lum = expandBilevel(image);
        data = lum.data.get();
        stride = lum.stride;
    } else if (image.format() == QImage::Format_RGB888) {
        format = ZXing::ImageFormat::RGB;
    } else if (image.format() != QImage::Format_Grayscale8) {
        return {};
    }
    const ZXing::ImageView view(data, image.width(), image.height(), format, stride);
    std::vector<QString> texts;
    if (options.linear) {
        // One linear code per search, never more: zxing-cpp 1.4.0 with its
        // assertions on aborts the process when one search finds the same
        // linear code twice (the same number printed twice on a bill, or a
        // code at 45 degrees read both across and along), and only a search
        // that stops at its first code cannot.
        const ZXing::DecodeHints hints = hintsFor(kLinearFormats, options, bilevel, 1);
        for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints))
            if (r.isValid() && (acrossShare(r) == 0 || readAgainAcross(view, r, hints)))
                appendText(texts, r);
        if (options.firstOnly && !texts.empty())
            return texts;
    }
    if (options.matrix) {
        const ZXing::DecodeHints hints = hintsFor(kMatrixFormats, options, bilevel, options.firstOnly ? 1 : 0);
        appendTexts(texts, ZXing::ReadBarcodes(view, hints));
        if (options.firstOnly && !texts.empty())
            return texts;
        Page grey;
        if (!bilevel)
            grey.image = image;
        const QImage mono = bilevel ? image : bilevelPage(grey)->image;
        appendOffCentreDataMatrix(texts, view, mono, hints);
    }
    if (options.firstOnly && texts.size() > 1)
        texts.resize(1);
    return texts;
}

} // namespace

std::vector<QString> ReadBarcodeTexts(const Page& page, const BarcodeOptions& options)
{
    const LeptonicaQuiet quiet;
    try {
        const QImage& image = page.image;
        if (image.isNull())
            return {};
        switch (image.format()) {
        case QImage::Format_Mono:
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB888:
            return readTexts(image, options);
        default:
            return readTexts(normalizedImage(image), options);
        }
    } catch (...) {
        // zxing-cpp reports images it cannot take by throwing; a page that
        // cannot be searched has no barcode we could trust.
        return {};
    }
}

} // namespace billscan
