/*
 * Draws barcodes and matrix symbols with ZXing, places them on generated bill print, and degrades
 * the result as printing, photographing and compressing do. A symbol and its page start as 8-bit
 * grey drawings that are merged by keeping the darker pixel; realWorldImage then carries the
 * merged drawing through ink and paper colour, light, geometry, blur, noise and JPEG, and hands it
 * back with its resolution. From the colouring on, the steps index three bytes a pixel, so each
 * takes and leaves RGB888. One generator, seeded from the caller's seed, is passed by reference
 * through the steps, so an added draw or a moved step changes what is drawn after it.
 */
#include "BarcodeFixtures.h"

#include "JpegDecoder.h"
#include "JpegEncoder.h"
#include "PageOps.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/GTIN.h>
#include <ZXing/MultiFormatWriter.h>

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <random>

namespace billscan::test {

// Renders a symbol black on white with a quiet zone of 10 modules on all four sides. A linear code
// has one row of modules stretched to barHeight, or to 40 modules if that is not positive: at
// module 3 the bars are 120 pixels high and the image 180. Matrix codes take their height from
// their rows and ignore barHeight.
QImage symbolImage(const Symbol& symbol)
{
    const bool linear = ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(symbol.format);
    // With no margin and a requested size of 0 by 0 the writer gives one bit a module, which the
    // division by symbol.module below relies on. The quiet zone is added here instead, so that its
    // width is known to the callers that trim it.
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(symbol.format).setMargin(0).encode(symbol.text, 0, 0);
    const int quiet = 10 * symbol.module;
    const int rows = linear ? 1 : bits.height();
    const int height = linear ? (symbol.barHeight > 0 ? symbol.barHeight : 40 * symbol.module)
                              : rows * symbol.module;
    QImage image(bits.width() * symbol.module + 2 * quiet, height + 2 * quiet, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < height; ++y) {
        const int by = linear ? 0 : y / symbol.module;
        uchar* line = image.scanLine(y + quiet) + quiet;
        for (int x = 0; x < bits.width() * symbol.module; ++x)
            if (bits.get(x / symbol.module, by))
                line[x] = 0;
    }
    return image;
}

// A new QImage holds uninitialised pixels, so the fill is what makes the page white.
QImage blankPage(int width, int height)
{
    QImage page(width, height, QImage::Format_Grayscale8);
    page.fill(255);
    return page;
}

// Fills a page with rows of labels and numbers, some followed by a ruled line with column strokes,
// to give a reader print to tell apart from a code. Sizes are set in millimetres and scaled by
// dpi: at 300 dpi a millimetre is 11.8 pixels, the font 41 pixels and the row pitch about 83, so a
// page 600 pixels high takes five rows.
QImage billPage(int width, int height, double dpi, unsigned seed)
{
    QImage page = blankPage(width, height);
    std::mt19937 random(seed);
    const double mm = dpi / 25.4;
    QPainter p(&page);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(3.5 * mm));
    p.setFont(font);
    p.setPen(Qt::black);
    // Print keeps off the paper's edges, as on a bill.
    p.setClipRect(QRectF(8 * mm, 8 * mm, width - 16 * mm, height - 16 * mm));
    static const QString words[] = {QStringLiteral("单据编号"), QStringLiteral("金额"), QStringLiteral("日期"),
                                    QStringLiteral("客户名称"), QStringLiteral("合计"), QStringLiteral("备注"),
                                    QStringLiteral("数量"), QStringLiteral("单价")};
    for (double y = 12 * mm; y < height - 10 * mm; y += 7 * mm) {
        QString line;
        for (int i = 0; i < 6; ++i)
            line += words[random() % 8]
                + QStringLiteral(": %1.%2  ").arg(random() % 100000).arg(random() % 100, 2, 10, QLatin1Char('0'));
        p.drawText(QPointF(10 * mm, y), line);
        if (random() % 4 == 0) {
            p.drawLine(QPointF(8 * mm, y + 2 * mm), QPointF(width - 8 * mm, y + 2 * mm));
            for (double x = 8 * mm; x < width - 8 * mm; x += 30 * mm)
                p.drawLine(QPointF(x, y + 2 * mm), QPointF(x, y + 9 * mm));
        }
    }
    p.end();
    return page;
}

// Merges src into page with its top left corner at the given point, keeping the darker of the two
// pixels. White in src therefore leaves print underneath visible, and a caller that wants clear
// paper around a code must whiten it first. Parts outside the page are cut off, so the point may
// be negative. Both images must have one byte a pixel.
void stamp(QImage& page, const QImage& src, QPoint at)
{
    for (int y = 0; y < src.height(); ++y) {
        const int py = at.y() + y;
        if (py < 0 || py >= page.height())
            continue;
        const uchar* s = src.constScanLine(y);
        uchar* d = page.scanLine(py);
        for (int x = 0; x < src.width(); ++x) {
            const int px = at.x() + x;
            if (px >= 0 && px < page.width())
                d[px] = std::min(d[px], s[x]);
        }
    }
}

// Wraps a grey drawing as a page of the given resolution. Depth 24 converts it to RGB888 and depth
// 1 passes it through bilevelPage; any other depth keeps it grey.
PagePtr pageOf(const QImage& grey, double dpi, int depth)
{
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = dpi;
    page->image = depth == 24 ? grey.convertToFormat(QImage::Format_RGB888) : grey;
    if (depth == 1)
        return bilevelPage(*page);
    return page;
}

// Scatters black and white specks with sides of 1 to size pixels, density being roughly the share
// of the page they cover. The count divides the wanted area by size * size / 2, near a speck's
// mean area: at size 3 that is 4.5 against a true mean of 4, so 1000 by 1000 pixels at density
// 0.01 get 2222 specks. Overlaps are not made up for, and specks are cut at the right and bottom
// edges. The size must be at least 1.
void addSpeckle(QImage& grey, double density, int size, unsigned seed)
{
    std::mt19937 random(seed);
    const long long specks = (long long)(density * grey.width() * grey.height() / std::max(1.0, size * size / 2.0));
    std::uniform_int_distribution<int> xs(0, grey.width() - 1), ys(0, grey.height() - 1), sizes(1, size);
    for (long long i = 0; i < specks; ++i) {
        const int x = xs(random), y = ys(random), w = sizes(random), h = sizes(random);
        const uchar value = (random() & 1) ? 0 : 255;
        for (int dy = 0; dy < h && y + dy < grey.height(); ++dy)
            for (int dx = 0; dx < w && x + dx < grey.width(); ++dx)
                grey.scanLine(y + dy)[x + dx] = value;
    }
}

// Turns the drawing about its centre on a canvas of the same size, so corners that swing outside
// are lost and the gaps they leave are white.
QImage rotated(const QImage& grey, double degrees)
{
    QImage out(grey.size(), QImage::Format_Grayscale8);
    out.fill(255);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Painter transforms act on the drawing in reverse order: the last translate brings the centre
    // to the origin, then comes the turn, then the move back.
    p.translate(grey.width() / 2.0, grey.height() / 2.0);
    p.rotate(degrees);
    p.translate(-grey.width() / 2.0, -grey.height() / 2.0);
    p.drawImage(0, 0, grey);
    p.end();
    return out;
}

// --- images as the real world delivers them -------------------------------

const std::vector<Family>& barcodeFamilies()
{
    using F = ZXing::BarcodeFormat;
    // One sample a family: its name, then the format, the text and the module size in pixels. The
    // ITF text has an even number of digits because that code stores digits in pairs.
    static const std::vector<Family> families{
        {"codabar", {F::Codabar, "20240156", 3}},        {"code128", {F::Code128, "BILL2024000123", 3}},
        {"code39", {F::Code39, "A2024123", 3}},          {"code93", {F::Code93, "BILL93", 3}},
        {"datamatrix", {F::DataMatrix, "DM-2024-0001", 5}}, {"ean13", {F::EAN13, "4006381333931", 3}},
        {"ean8", {F::EAN8, "96385074", 3}},              {"itf", {F::ITF, "12345678901231", 3}},
        {"pdf417", {F::PDF417, "PDF417-2024-1", 3}},     {"qr", {F::QRCode, "QR-BILL-2024-0001", 5}},
        {"upca", {F::UPCA, "036000291452", 3}},          {"upce", {F::UPCE, "01234565", 3}},
    };
    return families;
}

// The list is kept by hand beside the enum: a new condition must be added here as well as to
// conditionName and realWorldImage, or loops over this list will pass it by.
const std::vector<Condition>& allConditions()
{
    static const std::vector<Condition> conditions{
        Condition::Clean,       Condition::UnevenLight, Condition::Faded,         Condition::LowResolution,
        Condition::Jpeg,        Condition::Blur,        Condition::Perspective,   Condition::Overwritten,
        Condition::Small,       Condition::ColouredPaper, Condition::Photo,       Condition::CloseUp,
        Condition::SmallSoft,
    };
    return conditions;
}

const char* conditionName(Condition condition)
{
    switch (condition) {
    case Condition::Clean: return "clean";
    case Condition::UnevenLight: return "unevenlight";
    case Condition::Faded: return "faded";
    case Condition::LowResolution: return "lowres";
    case Condition::Jpeg: return "jpeg";
    case Condition::Blur: return "blur";
    case Condition::Perspective: return "perspective";
    case Condition::Overwritten: return "overwritten";
    case Condition::Small: return "small";
    case Condition::ColouredPaper: return "colouredpaper";
    case Condition::Photo: return "photo";
    case Condition::CloseUp: return "closeup";
    case Condition::SmallSoft: return "smallsoft";
    }
    // Reached only by a value that is none of the cases above. Having no default in the switch
    // lets a compiler warn when an enumerator is left out.
    return "?";
}

namespace {

// Channels run from 0 to 255, held as doubles so that mixing and scaling round only once, when a
// pixel is written.
struct Rgb {
    double r, g, b;
};

// The distribution is made afresh for each call, so the generator holds the only state that passes
// from one draw to the next.
double uniform(std::mt19937& random, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(random);
}

// Grey print (0 ink, 255 paper) as ink of one colour on paper of another.
QImage colourised(const QImage& grey, Rgb paper, Rgb ink)
{
    QImage rgb(grey.size(), QImage::Format_RGB888);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* g = grey.constScanLine(y);
        uchar* d = rgb.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            // The grey value is the share of paper in the mix: with paper 250 and ink 25, a grey
            // of 128 gives 25 + 225 * 0.502, which is 138. Soft edges of the print thus stay soft
            // in colour.
            const double t = g[x] / 255.0;
            d[3 * x] = uchar(std::lround(ink.r + (paper.r - ink.r) * t));
            d[3 * x + 1] = uchar(std::lround(ink.g + (paper.g - ink.g) * t));
            d[3 * x + 2] = uchar(std::lround(ink.b + (paper.b - ink.b) * t));
        }
    }
    return rgb;
}

// Light falling off towards one side and the corners: every sample times a
// factor from 1 down to darkest.
void unevenLight(QImage& rgb, double darkest, std::mt19937& random)
{
    const double angle = uniform(random, 0, 6.2832);
    const double dx = std::cos(angle), dy = std::sin(angle);
    const double cx = rgb.width() / 2.0, cy = rgb.height() / 2.0, radius = std::hypot(cx, cy);
    for (int y = 0; y < rgb.height(); ++y) {
        uchar* d = rgb.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            const double along = ((x - cx) * dx + (y - cy) * dy) / radius; // -1 .. 1
            const double vignette = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
            // Three quarters of the loss follows the chosen direction and one quarter the distance
            // from the centre. With darkest 0.4 the centre keeps 0.775 of its light; a corner
            // lying exactly in the dark direction keeps 0.4, and the one opposite 0.85.
            const double light = std::clamp(1.0 - (1.0 - darkest) * (0.75 * (along + 1) / 2 + 0.25 * vignette),
                                            darkest, 1.0);
            for (int c = 0; c < 3; ++c)
                d[3 * x + c] = uchar(std::lround(d[3 * x + c] * light));
        }
    }
}

// Sensor noise: Gaussian samples drawn once into a table, picked at random
// (drawing one per sample costs more than the rest of the image).
void addNoise(QImage& rgb, double sigma, std::mt19937& random)
{
    std::normal_distribution<double> noise(0, sigma);
    std::vector<int> table(4096);
    for (int& v : table)
        v = int(std::lround(noise(random)));
    // The table's size must stay a power of two, since the mask 4095 picks the index. This small
    // generator takes its seed from the shared one, so the number of shared draws does not depend
    // on the image's size.
    std::minstd_rand pick(random());
    for (int y = 0; y < rgb.height(); ++y) {
        uchar* d = rgb.scanLine(y);
        for (int i = 0; i < 3 * rgb.width(); ++i)
            d[i] = uchar(std::clamp(d[i] + table[pick() & 4095], 0, 255));
    }
}

// A Gaussian blur of a grey or RGB888 image.
void gaussianBlur(QImage& image, double sigma)
{
    const int channels = image.format() == QImage::Format_RGB888 ? 3 : 1;
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
    // Weights that add up to 1 keep flat areas at their brightness.
    for (float& k : kernel)
        k /= sum;
    const int w = image.width(), h = image.height(), stride = w * channels;
    // The first pass is kept in floats so that rounding happens once, at the end. The second pass
    // reads only this buffer, which is why it may write straight into the image.
    std::vector<float> across(size_t(stride) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* s = image.constScanLine(y);
        float* d = across.data() + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x)
            for (int i = -radius; i <= radius; ++i) {
                // Beyond the edges the outermost pixel is repeated, so the borders do not darken.
                const uchar* p = s + std::clamp(x + i, 0, w - 1) * channels;
                for (int c = 0; c < channels; ++c)
                    d[x * channels + c] += kernel[size_t(i + radius)] * p[c];
            }
    }
    for (int y = 0; y < h; ++y) {
        uchar* d = image.scanLine(y);
        std::vector<float> v(size_t(stride), 0.0f);
        for (int i = -radius; i <= radius; ++i) {
            const float* s = across.data() + size_t(std::clamp(y + i, 0, h - 1)) * size_t(stride);
            for (int k = 0; k < stride; ++k)
                v[size_t(k)] += kernel[size_t(i + radius)] * s[k];
        }
        for (int k = 0; k < stride; ++k)
            d[k] = uchar(std::clamp(std::lround(v[size_t(k)]), 0L, 255L));
    }
}

// Encodes and decodes again to leave real JPEG artefacts in the pixels. The encoder is given 100
// less the quality, the opposite sense: quality 55 is passed as 45.
QImage jpegRoundTrip(const QImage& rgb, int quality, double dpi)
{
    Page page;
    page.image = rgb;
    page.xdpi = page.ydpi = dpi;
    const int factor = 100 - quality;
    return decodeJpeg(encodeJpeg(page, factor, factor), QStringLiteral("generated"))->image;
}

// The corners moved inwards or outwards by up to `shift` of the image's size
// and the whole turned a little, as a page photographed not quite square.
QImage perspectiveWarp(const QImage& rgb, double shift, double degrees, Rgb paper, std::mt19937& random)
{
    const double w = rgb.width(), h = rgb.height();
    QPolygonF quad;
    // Each corner moves on its own in both directions: a shift of 0.05 on 700 by 600 pixels is up
    // to 35 pixels across and 30 down.
    for (const QPointF corner : {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)})
        quad << corner + QPointF(uniform(random, -shift, shift) * w, uniform(random, -shift, shift) * h);
    QTransform transform;
    // If the moved corners allow no mapping, the image goes back unwarped; the draws for the
    // corners have been spent all the same.
    if (!QTransform::quadToQuad(QPolygonF(QRectF(0, 0, w, h)), quad, transform))
        return rgb;
    transform *= QTransform().translate(-w / 2, -h / 2).rotate(degrees).translate(w / 2, h / 2);
    QImage out(rgb.size(), QImage::Format_RGB32);
    // Whatever the warped page no longer covers shows as a ground a fifth darker than the paper,
    // so the page has a visible edge.
    out.fill(QColor(int(paper.r * 0.8), int(paper.g * 0.8), int(paper.b * 0.8)));
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(transform);
    p.drawImage(0, 0, rgb);
    p.end();
    return out.convertToFormat(QImage::Format_RGB888);
}

// A round red stamp over part of the code, or pen strokes across it.
void overwrite(QImage& rgb, QRect code, unsigned seed, std::mt19937& random)
{
    QImage canvas = rgb.convertToFormat(QImage::Format_RGB32);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    // Multiplying lets the bars show through the ink as they do on paper: red 215 over a bar of 25
    // gives about 21, while a plain overpaint would turn the bar red.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    if (seed % 2) {
        // The centre lies in the right part of the code, 60 to 90 per cent of the way along.
        const QPointF centre(code.left() + code.width() * uniform(random, 0.6, 0.9),
                            code.top() + code.height() * uniform(random, 0.2, 0.8));
        const double r = uniform(random, 60, 90);
        p.setPen(QPen(QColor(215, 60, 70), 5));
        p.drawEllipse(centre, r, r);
        p.drawEllipse(centre, r - 12, r - 12);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(int(r / 2.5));
        p.setFont(font);
        p.drawText(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), Qt::AlignCenter, QStringLiteral("已付款"));
    } else {
        p.setPen(QPen(QColor(30, 50, 150), 3, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 2; ++i) {
            // A stroke starts between 40 pixels left of the code and 30 per cent into it, and ends
            // likewise at the right. Its control points lie on the top and bottom edges, which
            // bends it across the bars.
            QPainterPath stroke(QPointF(code.left() + uniform(random, -40, code.width() * 0.3),
                                        code.top() + code.height() * uniform(random, 0, 1)));
            stroke.cubicTo(QPointF(code.left() + code.width() * uniform(random, 0.2, 0.5), code.top()),
                           QPointF(code.left() + code.width() * uniform(random, 0.5, 0.8), code.bottom()),
                           QPointF(code.right() + uniform(random, -code.width() * 0.3, 40),
                                   code.top() + code.height() * uniform(random, 0, 1)));
            p.drawPath(stroke);
        }
    }
    p.end();
    rgb = canvas.convertToFormat(QImage::Format_RGB888);
}

// A small code photographed: drawn at 4 pixels a module and reduced to 1
// to 3 (any fraction, so bars straddle pixels), in a piece of print a little
// larger than the code whose text is reduced alike; then light, perspective,
// blur, noise and JPEG as a phone gives them.
RealImage smallSoftImage(const Symbol& symbol, std::mt19937& random, unsigned seed)
{
    constexpr int kDrawn = 4;
    const double module = uniform(random, 1.0, 3.0);
    // Tying the resolution to the module keeps the print in proportion: a module is 0.254 mm
    // whatever the draw, and at 2.5 pixels a module the page counts as 250 dpi.
    const double dpi = 100 * module;
    QImage code;
    if (!symbol.text.empty()) {
        // The symbol's own module and bar height are replaced here; only its format and text
        // count. An empty text leaves the code null and gives a picture of print alone.
        Symbol drawn = symbol;
        drawn.module = kDrawn;
        drawn.barHeight = kDrawn * int(uniform(random, 25, 60));
        Page page;
        page.image = symbolImage(drawn);
        code = resizedPage(page, ResizeMethod::AreaAverage, int(std::lround(page.image.width() * module / kDrawn)),
                           int(std::lround(page.image.height() * module / kDrawn)))
                   ->image;
    }
    // The picture is at least 320 by 220 and always larger than the code, so the remainders that
    // place the code below never divide by zero.
    const QSize size(std::max(320, code.width() + int(uniform(random, 60, 200))),
                     std::max(220, code.height() + int(uniform(random, 80, 200))));
    QImage grey = billPage(size.width(), size.height(), dpi, seed);
    if (!code.isNull()) {
        const QPoint at(int(random() % unsigned(size.width() - code.width() + 1)),
                        int(random() % unsigned(size.height() - code.height() + 1)));
        // Print comes closer than a full quiet zone.
        const int quiet = int(std::lround(4 * module));
        // The code's image carries 10 white modules on each side; clearing all but the outer 4
        // lets print come within 6 modules of the bars. The clearing must come before stamp, which
        // can only darken.
        const QRect clear = QRect(at, code.size()).adjusted(quiet, quiet, -quiet, -quiet) & grey.rect();
        for (int y = clear.top(); y <= clear.bottom(); ++y)
            std::fill_n(grey.scanLine(y) + clear.left(), clear.width(), uchar(255));
        stamp(grey, code, at);
    }
    const Rgb paper{uniform(random, 225, 252), uniform(random, 222, 250), uniform(random, 212, 245)};
    QImage rgb = colourised(grey, paper, {uniform(random, 15, 60), uniform(random, 15, 60), uniform(random, 20, 70)});
    // The steps follow the path of the light: paper, lens, sensor, file. Noise comes after the
    // blur so that its grain stays sharp, and JPEG last so that it has to compress that grain too.
    unevenLight(rgb, uniform(random, 0.5, 0.85), random);
    rgb = perspectiveWarp(rgb, 0.02, uniform(random, -2, 2), paper, random);
    gaussianBlur(rgb, uniform(random, 0.4, 1.1));
    addNoise(rgb, uniform(random, 2, 6), random);
    return {jpegRoundTrip(rgb, int(uniform(random, 35, 85)), dpi), dpi};
}

} // namespace

// Expands an eight-digit UPC-E number to the twelve digits of its UPC-A form; any other length
// gives an empty string. The last of the six middle digits tells where the zeros were left out.
// 01234565 has the middle 123456, whose 6 takes the default branch: 12345 and 00006, so
// 012345000065. The check digit is copied, not computed, because both forms share it. Characters
// are not checked for being digits.
std::string expandedUpce(const std::string& upce)
{
    if (upce.size() != 8)
        return {};
    const std::string d = upce.substr(1, 6);
    std::string manufacturer, product;
    switch (d[5]) {
    case '0':
    case '1':
    case '2':
        // The selecting digit is itself part of the number here: 123451 gives 12100 and 00345.
        manufacturer = d.substr(0, 2) + d[5] + "00";
        product = "00" + d.substr(2, 3);
        break;
    case '3':
        manufacturer = d.substr(0, 3) + "00";
        product = "000" + d.substr(3, 2);
        break;
    case '4':
        manufacturer = d.substr(0, 4) + "0";
        product = "0000" + d.substr(4, 1);
        break;
    default:
        manufacturer = d.substr(0, 5);
        product = "0000" + d.substr(5, 1);
        break;
    }
    return upce.substr(0, 1) + manufacturer + product + upce.substr(7, 1);
}

// Makes a text the format can encode, with a correct check digit for the EAN and UPC families. The
// format goes into the seed too, so one seed gives each format its own sequence.
std::string randomNumber(ZXing::BarcodeFormat format, unsigned seed)
{
    using F = ZXing::BarcodeFormat;
    std::mt19937 random(seed * 104729u + unsigned(format));
    const auto pick = [&](const char* alphabet, int n) {
        const std::string all(alphabet);
        std::string s;
        for (int i = 0; i < n; ++i)
            s += all[random() % all.size()];
        return s;
    };
    // Both ends are included.
    const auto length = [&](int lo, int hi) { return lo + int(random() % unsigned(hi - lo + 1)); };
    const auto withCheck = [](std::string digits) { return digits + ZXing::GTIN::ComputeCheckDigit(digits); };
    switch (format) {
    // (An EAN-13 starting with 0 is a UPC-A, read as one.)
    case F::EAN13: return withCheck(pick("123456789", 1) + pick("0123456789", 11));
    case F::UPCA: return withCheck(pick("0123456789", 11));
    case F::EAN8: return withCheck(pick("0123456789", 7));
    case F::UPCE: {
        // The check digit is defined on the expanded number, so a 0 stands in its place to reach
        // the eight digits expandedUpce asks for, and the true tells ComputeCheckDigit to leave
        // that last digit out.
        const std::string upce = pick("01", 1) + pick("0123456789", 6);
        const std::string upca = expandedUpce(upce + '0');
        return upce + ZXing::GTIN::ComputeCheckDigit(upca, true);
    }
    // Twice 3 to 7 gives 6 to 14 digits, always an even count.
    case F::ITF: return pick("0123456789", 2 * length(3, 7));
    case F::Codabar: return pick("0123456789", length(5, 10));
    case F::Code39: return pick("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", length(5, 10));
    case F::Code93: return pick("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", length(5, 10));
    default: return "BILL" + pick("0123456789", length(6, 12));
    }
}

// Builds one picture of a symbol under a condition: print, code, colour, then the condition's own
// damage, noise and JPEG. An empty text gives the same kind of picture with no code in it. The
// condition's number is part of the seed, so reordering the enum changes the pictures.
RealImage realWorldImage(const Symbol& symbol, Condition condition, unsigned seed)
{
    std::mt19937 random(seed * 7919u + unsigned(condition));
    if (condition == Condition::SmallSoft)
        return smallSoftImage(symbol, random, seed);
    const bool linear = ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(symbol.format);
    Symbol drawn = symbol;
    if (condition == Condition::Small)
        drawn.module = linear ? 2 : 3;
    QImage grey = billPage(700, 600, 300, seed);
    QRect code;
    if (!symbol.text.empty()) {
        const QImage image = symbolImage(drawn);
        // At least 1 each way, so the remainder below is defined even for a code larger than the
        // page; such a code starts at the edge and stamp cuts it off.
        const QSize room(std::max(1, 700 - image.width()), std::max(1, 600 - image.height()));
        const QPoint at(int(random() % unsigned(room.width())), int(random() % unsigned(room.height())));
        // The code is printed on paper kept clear for it; small codes are
        // printed closer to the text around them.
        const int quiet = condition == Condition::Small ? 3 * drawn.module : 0;
        const QRect clear = QRect(at, image.size()).adjusted(quiet, quiet, -quiet, -quiet) & grey.rect();
        for (int y = clear.top(); y <= clear.bottom(); ++y)
            std::fill_n(grey.scanLine(y) + clear.left(), clear.width(), uchar(255));
        stamp(grey, image, at);
        // Takes off the 10-module quiet zone to leave the bars alone, so that a stamp or pen
        // stroke lands on them and not on the white around.
        code = QRect(at, image.size()).adjusted(10 * drawn.module, 10 * drawn.module, -10 * drawn.module,
                                                 -10 * drawn.module);
    } else {
        // With no code to aim at, the overwriting goes to a fixed area of the print.
        code = QRect(100, 100, 400, 200);
    }

    Rgb paper{250, 250, 247}, ink{25, 25, 28};
    if (condition == Condition::Faded) {
        // Thermal print fades unevenly: lighter along one end of the code.
        paper = {242, 240, 234};
        const double strength = uniform(random, 0.32, 0.42);
        const double fade = uniform(random, 0.1, 0.3);
        for (int y = 0; y < grey.height(); ++y) {
            uchar* g = grey.scanLine(y);
            // With strength 0.4 and fade 0.2, full black becomes 153 at the left edge and about
            // 173 at the right; white stays 255.
            for (int x = 0; x < grey.width(); ++x)
                g[x] = uchar(255 - std::lround((255 - g[x]) * strength * (1 - fade * x / grey.width())));
        }
        ink = {20, 20, 40};
    } else if (condition == Condition::ColouredPaper) {
        static const Rgb papers[] = {{250, 236, 150}, {242, 180, 195}, {185, 212, 242}, {200, 238, 200}};
        static const Rgb inks[] = {{200, 35, 45}, {35, 55, 170}, {30, 30, 30}};
        paper = papers[seed % 4];
        // Adding seed / 4 shifts the ink each time the papers come round, so any 12 seeds in a row
        // from a multiple of 12 meet all 12 pairs: paper 0 gets inks 0, 2 and 1 at seeds 0, 4 and
        // 8.
        ink = inks[(seed / 4 + seed) % 3];
    }
    double dpi = 300;
    if (condition == Condition::CloseUp) {
        // A soft lens, at twice the size (blurred before enlarging, which
        // costs a quarter).
        gaussianBlur(grey, uniform(random, 1.25, 1.75));
        grey = grey.scaled(grey.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        dpi = 600;
    }
    QImage rgb = colourised(grey, paper, ink);
    switch (condition) {
    case Condition::Clean:
    case Condition::Faded:
    case Condition::ColouredPaper:
    case Condition::Small:
        break;
    case Condition::UnevenLight:
        unevenLight(rgb, uniform(random, 0.3, 0.45), random);
        break;
    case Condition::LowResolution: {
        Page page;
        page.image = rgb;
        // Halving leaves a 3-pixel module 1.5 pixels wide, so bar edges fall inside pixels and
        // average to grey.
        rgb = resizedPage(page, ResizeMethod::AreaAverage, rgb.width() / 2, rgb.height() / 2)->image;
        dpi = 150;
        break;
    }
    case Condition::Jpeg:
        break; // below, after the noise
    case Condition::Blur:
        // Sigma 1, 1.5 or 2 by the seed, so three seeds in a row cover all three strengths.
        gaussianBlur(rgb, 1.0 + 0.5 * (seed % 3));
        break;
    case Condition::Perspective:
        rgb = perspectiveWarp(rgb, 0.05, uniform(random, -4, 4), paper, random);
        break;
    case Condition::Overwritten:
        overwrite(rgb, code, seed, random);
        break;
    case Condition::Photo:
        unevenLight(rgb, uniform(random, 0.5, 0.7), random);
        rgb = perspectiveWarp(rgb, 0.03, uniform(random, -3, 3), paper, random);
        gaussianBlur(rgb, uniform(random, 0.8, 1.4));
        break;
    case Condition::SmallSoft: // above
        break;
    case Condition::CloseUp:
        unevenLight(rgb, uniform(random, 0.55, 0.75), random);
        rgb = perspectiveWarp(rgb, 0.03, uniform(random, -3, 3), paper, random);
        break;
    }
    // Noise follows the optical steps and precedes JPEG, as in a camera. Clean pictures get none.
    if (condition == Condition::CloseUp)
        addNoise(rgb, 9, random);
    else if (condition != Condition::Clean)
        addNoise(rgb, condition == Condition::Photo ? 5 : 2.5, random);
    // Quality 30, 40, 50 or 60 by the seed.
    if (condition == Condition::Jpeg)
        rgb = jpegRoundTrip(rgb, 30 + int(seed % 4) * 10, dpi);
    else if (condition == Condition::Photo || condition == Condition::CloseUp)
        rgb = jpegRoundTrip(rgb, 55, dpi);
    return {rgb, dpi};
}

} // namespace billscan::test
