#include "PageOps.h"

#include "ImagingError.h"


#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace billscan {

namespace {

const QList<QRgb>& bilevelTable()
{
    static const QList<QRgb> table{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    return table;
}

QImage normalizedMono(QImage image)
{
    if (image.format() != QImage::Format_Mono)
        image = image.convertToFormat(QImage::Format_Mono);
    if (image.colorCount() == 2 && qGray(image.color(0)) < qGray(image.color(1)))
        image.invertPixels();
    image.setColorTable(bilevelTable());
    return image;
}

QImage flattenedOnWhite(const QImage& image)
{
    QImage canvas(image.size(), QImage::Format_RGB32);
    if (canvas.isNull())
        return {};
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
    }
    return canvas.convertToFormat(QImage::Format_RGB888);
}

PagePtr withImage(const Page& source, QImage image, bool keepG4 = false)
{
    auto page = std::make_shared<Page>();
    page->image = std::move(image);
    page->xdpi = source.xdpi;
    page->ydpi = source.ydpi;
    if (keepG4)
        page->g4Data = source.g4Data;
    return page;
}

QImage greyOf(const QImage& image)
{
    return image.format() == QImage::Format_Grayscale8
        ? image
        : image.convertToFormat(QImage::Format_Grayscale8);
}

// How one axis of the target samples the source under area averaging: target
// pixel i covers source interval [i*scale, (i+1)*scale).
struct AxisWeights {
    std::vector<int> first;            // first source pixel per target pixel
    std::vector<int> count;            // number of source pixels
    std::vector<std::vector<float>> weights;
};

AxisWeights areaWeights(int source, int target)
{
    AxisWeights axis;
    axis.first.resize(size_t(target));
    axis.count.resize(size_t(target));
    axis.weights.resize(size_t(target));
    const double scale = double(source) / target;
    for (int i = 0; i < target; ++i) {
        const double lo = i * scale;
        const double hi = std::min<double>((i + 1) * scale, source);
        const int first = std::min(int(std::floor(lo)), source - 1);
        const int last = std::max(first, std::min(int(std::ceil(hi)) - 1, source - 1));
        std::vector<float>& w = axis.weights[size_t(i)];
        double total = 0;
        for (int s = first; s <= last; ++s) {
            const double overlap = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
            w.push_back(float(std::max(0.0, overlap)));
            total += std::max(0.0, overlap);
        }
        for (float& v : w)
            v = total > 0 ? float(v / total) : 1.0f / float(w.size());
        axis.first[size_t(i)] = first;
        axis.count[size_t(i)] = last - first + 1;
    }
    return axis;
}

// Separable box filter on 8-bit samples (grey or RGB888): rows are first
// averaged vertically into one accumulator row, then horizontally.
QImage areaAverage(const QImage& source, int width, int height)
{
    const int channels = source.format() == QImage::Format_RGB888 ? 3 : 1;
    QImage target(width, height, source.format());
    if (target.isNull())
        return target;
    const AxisWeights columns = areaWeights(source.width(), width);
    const AxisWeights rows = areaWeights(source.height(), height);
    const size_t sourceSamples = size_t(source.width()) * channels;
    std::vector<float> accumulator(sourceSamples);
    for (int y = 0; y < height; ++y) {
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (int k = 0; k < rows.count[size_t(y)]; ++k) {
            const float w = rows.weights[size_t(y)][size_t(k)];
            const uint8_t* src = source.constScanLine(rows.first[size_t(y)] + k);
            for (size_t i = 0; i < sourceSamples; ++i)
                accumulator[i] += w * src[i];
        }
        uint8_t* dst = target.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int first = columns.first[size_t(x)];
            const std::vector<float>& w = columns.weights[size_t(x)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                for (size_t k = 0; k < w.size(); ++k)
                    sum += w[k] * accumulator[size_t(first + int(k)) * channels + c];
                dst[x * channels + c] = uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    return target;
}

QImage thresholded(const QImage& image)
{
    QImage target(image.size(), QImage::Format_Mono);
    if (target.isNull())
        return target;
    target.setColorTable(bilevelTable());
    const bool rgb = image.format() == QImage::Format_RGB888;
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* src = image.constScanLine(y);
        uint8_t* dst = target.scanLine(y);
        std::memset(dst, 0, size_t(target.bytesPerLine()));
        for (int x = 0; x < image.width(); ++x) {
            // Integer Rec. 601 luma; below mid-grey is ink.
            const unsigned luma = rgb
                ? (77u * src[3 * x] + 150u * src[3 * x + 1] + 29u * src[3 * x + 2]) >> 8
                : src[x];
            if (luma < 128)
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return target;
}

// A bilevel image turned a quarter to the left. Eight rows of one byte
// column are an 8 x 8 block of bits; transposed, each of its bytes holds
// one column of the block as eight pixels of a row of the turned image,
// already in their order there (source row y becomes column y).
QImage turnedLeftBilevel(const QImage& mono)
{
    const int w = mono.width(), h = mono.height();
    QImage turned(h, w, QImage::Format_Mono);
    if (turned.isNull())
        return turned;
    turned.setColorTable(mono.colorTable());
    turned.fill(0);
    const int byteColumns = (w + 7) / 8;
    for (int band = 0; band * 8 < h; ++band) {
        const int rows = std::min(8, h - band * 8);
        for (int bx = 0; bx < byteColumns; ++bx) {
            uint64_t x = 0;
            for (int r = 0; r < rows; ++r)
                x |= uint64_t(mono.constScanLine(band * 8 + r)[bx]) << (56 - 8 * r);
            if (x == 0)
                continue;
            // Transpose of an 8 x 8 bit matrix, rows as bytes, most
            // significant first.
            uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
            x = x ^ t ^ (t << 7);
            t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
            x = x ^ t ^ (t << 14);
            t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
            x = x ^ t ^ (t << 28);
            const int columns = std::min(8, w - bx * 8);
            for (int c = 0; c < columns; ++c)
                turned.scanLine(w - 1 - (bx * 8 + c))[band] = uint8_t(x >> (56 - 8 * c));
        }
    }
    return turned;
}

// Luminance of one row of a grey or RGB888 image.
void lumaRow(const QImage& image, int y, uint8_t* out)
{
    const uint8_t* src = image.constScanLine(y);
    if (image.format() != QImage::Format_RGB888) {
        std::memcpy(out, src, size_t(image.width()));
        return;
    }
    for (int x = 0; x < image.width(); ++x)
        out[x] = uint8_t((77u * src[3 * x] + 150u * src[3 * x + 1] + 29u * src[3 * x + 2]) >> 8);
}

// Sums over a square window kept as running column sums: each row adds the
// row entering the window and takes away the one leaving it, then slides
// along the columns. Cost and memory are linear in the page.
QImage locallyThresholded(const QImage& image, int radius)
{
    const int w = image.width(), h = image.height();
    QImage target(image.size(), QImage::Format_Mono);
    if (target.isNull())
        return target;
    target.setColorTable(bilevelTable());
    std::vector<uint8_t> luma(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        lumaRow(image, y, luma.data() + size_t(y) * size_t(w));
    std::vector<uint32_t> columns(size_t(w), 0);
    const auto addRow = [&](int y, int sign) {
        const uint8_t* row = luma.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            columns[size_t(x)] += uint32_t(sign * row[x]);
    };
    for (int y = 0; y < std::min(radius, h); ++y)
        addRow(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y + radius < h)
            addRow(y + radius, 1);
        if (y - radius - 1 >= 0)
            addRow(y - radius - 1, -1);
        const int rows = std::min(h - 1, y + radius) - std::max(0, y - radius) + 1;
        const uint8_t* src = luma.data() + size_t(y) * size_t(w);
        uint8_t* dst = target.scanLine(y);
        std::memset(dst, 0, size_t(target.bytesPerLine()));
        uint64_t sum = 0;
        for (int x = 0; x < std::min(radius, w); ++x)
            sum += columns[size_t(x)];
        for (int x = 0; x < w; ++x) {
            if (x + radius < w)
                sum += columns[size_t(x + radius)];
            if (x - radius - 1 >= 0)
                sum -= columns[size_t(x - radius - 1)];
            const int count = (std::min(w - 1, x + radius) - std::max(0, x - radius) + 1) * rows;
            const int mean = int(sum / uint64_t(count));
            if (src[x] + std::max(8, mean / 12) < mean)
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    return target;
}

// QImage::copy goes pixel by pixel on a bilevel image (two thirds of a
// millisecond for a barcode search area of an A4 page, a hundred times a
// row copy); an area starting on a byte boundary is whole rows of bytes.
QImage bytewiseCopy(const QImage& mono, const QRect& area)
{
    QImage image(area.size(), QImage::Format_Mono);
    if (image.isNull())
        return image;
    image.setColorTable(mono.colorTable());
    const int bytes = (area.width() + 7) / 8;
    // Bits past the width stay clear, as writers may read whole bytes.
    const uint8_t lastMask = uint8_t(0xff00 >> (((area.width() - 1) & 7) + 1));
    for (int y = 0; y < area.height(); ++y) {
        uint8_t* dst = image.scanLine(y);
        std::memcpy(dst, mono.constScanLine(area.y() + y) + area.x() / 8, size_t(bytes));
        dst[bytes - 1] &= lastMask;
    }
    return image;
}

[[noreturn]] void badArgument(const QString& what)
{
    throw ImagingError(kImagBadArgument, what);
}

[[noreturn]] void outOfMemory()
{
    throw ImagingError(kImagBadArgument, "not enough memory for the resulting page");
}

} // namespace

QImage normalizedImage(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
        return {};
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return normalizedMono(image);
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
        return image;
    case QImage::Format_Grayscale16:
        return image.convertToFormat(QImage::Format_Grayscale8);
    case QImage::Format_Indexed8: {
        bool grey = true;
        for (QRgb c : image.colorTable())
            grey = grey && qAlpha(c) == 255 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
        if (grey)
            return image.convertToFormat(QImage::Format_Grayscale8);
        break;
    }
    default:
        break;
    }
    if (image.hasAlphaChannel())
        return flattenedOnWhite(image);
    return image.convertToFormat(QImage::Format_RGB888);
}

PagePtr normalizedPage(PagePtr page)
{
    if (!page || page->image.isNull())
        return nullptr;
    const QImage image = normalizedImage(page->image);
    const auto usable = [](double dpi) { return std::isfinite(dpi) && dpi > 0; };
    if (image.format() == page->image.format() && image.colorTable() == page->image.colorTable()
        && usable(page->xdpi) && usable(page->ydpi))
        return page;
    auto normal = std::make_shared<Page>(*page);
    normal->image = image;
    if (!usable(normal->xdpi) || !usable(normal->ydpi))
        normal->xdpi = normal->ydpi = kDefaultDpi;
    if (image.format() != QImage::Format_Mono)
        normal->g4Data.clear();
    return normal;
}

PagePtr resizedPage(const Page& page, ResizeMethod method, int width, int height)
{
    if (width <= 0 || height <= 0 || qint64(width) * height > 400'000'000)
        badArgument(QStringLiteral("cannot resize to %1 x %2").arg(width).arg(height));
    if (width == page.width() && height == page.height())
        return withImage(page, page.image, true);
    Q_UNUSED(method);   // area averaging is the one method
    QImage image = areaAverage(page.image.format() == QImage::Format_Mono ? greyOf(page.image) : page.image,
                               width, height);
    if (image.isNull())
        outOfMemory();
    // Fewer pixels over the same paper: the page keeps its size in print.
    auto resized = std::const_pointer_cast<Page>(withImage(page, std::move(image)));
    resized->xdpi = page.xdpi * width / page.width();
    resized->ydpi = page.ydpi * height / page.height();
    return resized;
}

PagePtr croppedPage(const Page& page, const QRect& area)
{
    if (area.width() <= 0 || area.height() <= 0 || !page.image.rect().contains(area))
        badArgument(QStringLiteral("crop %1,%2 %3 x %4 is outside the %5 x %6 page")
                        .arg(area.left())
                        .arg(area.top())
                        .arg(area.width())
                        .arg(area.height())
                        .arg(page.width())
                        .arg(page.height()));
    if (area == page.image.rect())
        return withImage(page, page.image, true);
    QImage image = page.image.format() == QImage::Format_Mono && area.x() % 8 == 0
        ? bytewiseCopy(page.image, area)
        : page.image.copy(area);
    if (image.isNull())
        outOfMemory();
    return withImage(page, std::move(image));
}

PagePtr bilevelPage(const Page& page)
{
    if (page.image.format() == QImage::Format_Mono)
        return withImage(page, page.image, true);
    QImage image = thresholded(page.image);
    if (image.isNull())
        outOfMemory();
    return withImage(page, std::move(image));
}

PagePtr locallyThresholdedPage(const Page& page)
{
    if (page.image.format() == QImage::Format_Mono)
        return withImage(page, page.image, true);
    // 2 mm either side: wider than the widest bar or matrix finder pattern
    // of a bill's code, narrow enough to follow a shadow.
    const double dpi = page.xdpi > 0 ? page.xdpi : kDefaultDpi;
    const int radius = std::max(6, int(std::lround(2.0 * dpi / 25.4)));
    QImage image = locallyThresholded(normalizedImage(page.image), radius);
    if (image.isNull())
        outOfMemory();
    return withImage(page, std::move(image));
}

PagePtr rotatedPage(const Page& page, int degrees)
{
    if (degrees % 90 != 0)
        badArgument(QStringLiteral("cannot rotate by %1 degrees").arg(degrees));
    const int turn = ((degrees % 360) + 360) % 360;
    if (turn == 0)
        return withImage(page, page.image, true);
    if (turn == 180) {
        // A half turn is both mirrors, which Qt does in place of the pixels'
        // own format, bilevel included: no detour through grey.
        QImage image = page.image.mirrored(true, true);
        if (image.isNull())
            outOfMemory();
        return withImage(page, std::move(image));
    }
    // Qt turns clockwise for positive angles (y points down); +90 here is
    // anticlockwise. Its fast 90-degree paths exist for 8 and 24 bits, not for
    // 1 bit: bilevel pages turn eight rows at a time (a right turn is a left
    // turn and a half turn).
    QImage image;
    if (page.image.format() == QImage::Format_Mono) {
        image = turnedLeftBilevel(page.image);
        if (turn == 270 && !image.isNull())
            image = image.mirrored(true, true);
    } else {
        image = page.image.transformed(QTransform().rotate(-turn));
    }
    if (image.isNull())
        outOfMemory();
    PagePtr result = withImage(page, std::move(image));
    if (turn != 180) {
        auto turned = std::const_pointer_cast<Page>(result);
        std::swap(turned->xdpi, turned->ydpi);
    }
    return result;
}

} // namespace billscan
