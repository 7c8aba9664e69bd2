#include "BackPageFixtures.h"
#include "BarcodeFixtures.h"
#include "DemoScanner.h"
#include "ImagingError.h"
#include "PageCleanup.h"
#include "PageOps.h"
#include "TestFolder.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace billscan;
using namespace billscan::test;

namespace {

int mm(double millimetres, double dpi)
{
    return int(std::lround(millimetres * dpi / 25.4));
}

void fill(QImage& grey, const QRect& r, uchar value)
{
    for (int y = std::max(0, r.top()); y <= std::min(grey.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(grey.width() - 1, r.right()); ++x)
            grey.scanLine(y)[x] = value;
}

bool inkAt(const QImage& image, QPoint p)
{
    return qGray(image.pixel(p)) < 128;
}

// Share of the ink of either image that both have (1 for the same print).
double inkOverlap(const QImage& a, const QImage& b)
{
    long both = 0, either = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool ia = inkAt(a, {x, y}), ib = inkAt(b, {x, y});
            both += ia && ib;
            either += ia || ib;
        }
    return either ? double(both) / double(either) : 1.0;
}

// A page whose print is only lines of text and a ruled table (a bill
// without its barcode), on 100 x 130 mm.
QImage textPage(double dpi)
{
    return billPage(mm(100, dpi), mm(130, dpi), dpi, 5);
}

long inkCount(const QImage& image, const QRect& area)
{
    long n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += inkAt(image, {x, y});
    return n;
}

long inkCount(const QImage& image)
{
    return inkCount(image, image.rect());
}

// Pixels that differ between two pages of one size, outside `spared` where
// it is given (pixels set there are not compared).
long changedPixels(const QImage& a, const QImage& b, const QImage& spared = {})
{
    if (a.size() != b.size())
        return long(a.width()) * a.height();
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    long n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            n += p[col] != q[col] && (spared.isNull() || spared.pixelIndex(col, row) == 0);
    }
    return n;
}

PagePtr runBothSteps(const PagePtr& page)
{
    return CleanupStepTwo(CleanupStepOne(page, 0), 0.3f, 1);
}

const char* kindName(int depth)
{
    return depth == 1 ? "Bilevel" : depth == 8 ? "Grey" : "Colour";
}

// Uniform noise of +-amplitude on every channel, the same for a seed.
void addNoise(QImage& colour, int amplitude, unsigned seed, const QRect& area)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> n(-amplitude, amplitude);
    const QRect r = area.intersected(colour.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = colour.pixelColor(x, y);
            const int d = n(random);
            colour.setPixelColor(x, y, QColor(std::clamp(c.red() + d, 0, 255), std::clamp(c.green() + d, 0, 255),
                                              std::clamp(c.blue() + d, 0, 255)));
        }
}

QFont printFont(double dpi, double heightMm, bool bold = false)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(mm(heightMm, dpi));
    font.setBold(bold);
    return font;
}

// Lines of print across the page, between top and bottom (mm).
void drawBody(QPainter& p, double dpi, double top, double bottom, int width)
{
    p.setFont(printFont(dpi, 3.5));
    p.setPen(Qt::black);
    for (double y = top; y < bottom; y += 7)
        p.drawText(QRect(mm(10, dpi), mm(y, dpi), width - mm(20, dpi), mm(6, dpi)), Qt::AlignLeft,
                   QStringLiteral("单据编号 2024-%1 金额 1,234.50 客户名称 合计").arg(int(y)));
}

} // namespace

class CleanupKindsTest : public ::testing::TestWithParam<std::tuple<int, double>> {};

// The speckle reaches the corners, and a cluster of specks is print: a turn
// may grow the page to keep it, never shrink it. (A page with paper in its
// corners keeps its size: DeskewTest.)
TEST_P(CleanupKindsTest, StepsKeepKindAndResolution)
{
    const auto [depth, dpi] = GetParam();
    QImage grey = rotated(textPage(dpi), 2.0);
    addSpeckle(grey, 0.002, 2, 11);
    fill(grey, {0, 0, mm(6, dpi), grey.height()}, 20);
    auto page = std::const_pointer_cast<Page>(pageOf(grey, dpi, depth));
    page->ydpi = dpi + 1; // the axes travel separately
    const PagePtr cleaned = runBothSteps(page);
    EXPECT_EQ(cleaned->bitDepth(), depth);
    EXPECT_GE(cleaned->width(), grey.width());
    EXPECT_GE(cleaned->height(), grey.height());
    EXPECT_EQ(cleaned->xdpi, dpi);
    EXPECT_EQ(cleaned->ydpi, dpi + 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, CleanupKindsTest,
                         ::testing::Combine(::testing::Values(1, 8, 24), ::testing::Values(200.0, 300.0)));

class DeskewTest : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(DeskewTest, StraightensAPageFedAskew)
{
    const auto [depth, angle] = GetParam();
    const double dpi = 300;
    const QImage straight = textPage(dpi);
    PagePtr cleaned = pageOf(rotated(straight, angle), dpi, depth);
    const double before = inkOverlap(straight, cleaned->image);
    cleaned = CleanupStepOne(cleaned, 0);
    const double after = inkOverlap(straight, cleaned->image);
    // Only paper turned out of the page: it keeps its size.
    EXPECT_EQ(cleaned->image.size(), straight.size());
    EXPECT_LT(before, 0.3);
    EXPECT_GT(after, 0.6) << "before " << before;
}

INSTANTIATE_TEST_SUITE_P(Pages, DeskewTest,
                         ::testing::Combine(::testing::Values(1, 8, 24), ::testing::Values(2.0, -2.3, 5.0)));

TEST(CleanupStepOne, LeavesAStraightOrEmptyPageAsScanned)
{
    for (const QImage& grey : {textPage(300), blankPage(mm(100, 300), mm(130, 300))}) {
        auto page = std::const_pointer_cast<Page>(pageOf(grey, 300, 1));
        page->g4Data = "G4";
        const PagePtr cleaned = CleanupStepOne(page, 0);
        EXPECT_EQ(cleaned, page);
    }
}

class SpeckAndBorderTest : public ::testing::TestWithParam<int> {};

TEST_P(SpeckAndBorderTest, WhitensLoneSpecksAndTheScannerBorderOnly)
{
    const int depth = GetParam();
    const double dpi = 300;
    QImage grey = textPage(dpi);
    const int speck = mm(0.25, dpi); // under the 0.3 mm asked for
    // Each mark goes on paper cleared 5 mm around it.
    const auto clearAround = [&](QPoint p) {
        fill(grey, {p - QPoint(mm(5, dpi), mm(5, dpi)), QSize(mm(10, dpi), mm(10, dpi))}, 255);
    };
    const QPoint lone[] = {{mm(50, dpi), mm(4, dpi)}, {mm(90, dpi), mm(40, dpi)}, {mm(30, dpi), mm(121, dpi)}};
    for (const QPoint p : lone) {
        clearAround(p);
        fill(grey, {p, QSize(speck, speck)}, 0);
    }
    // A small dot just after a solid mark, as a decimal point after a digit.
    const QRect digit(mm(60, dpi), mm(119, dpi), mm(1, dpi), mm(2.5, dpi));
    clearAround(digit.center());
    fill(grey, digit, 0);
    const QPoint point(digit.right() + mm(0.4, dpi), digit.bottom() - speck);
    fill(grey, {point, QSize(speck, speck)}, 0);
    // The scanner's dark background beyond the left and bottom edges of the
    // sheet, ragged where the sheet ends.
    fill(grey, {0, 0, mm(4, dpi), grey.height()}, 10);
    fill(grey, {0, grey.height() - mm(3, dpi), grey.width(), mm(3, dpi)}, 10);
    for (int y = 0; y < grey.height(); y += 3)
        fill(grey, {mm(4, dpi), y, 1 + y % 5, 1}, 10);
    const QPoint ragged(mm(4, dpi) + 2, 303);
    // Print that stays: a solid logo inside the page, a rule running off the
    // right edge.
    const QRect logo(mm(82, dpi), mm(3, dpi), mm(5, dpi), mm(5, dpi));
    clearAround(logo.center());
    fill(grey, logo, 0);
    const QRect rule(mm(70, dpi), mm(110, dpi), grey.width(), mm(0.3, dpi));
    fill(grey, rule, 0);

    PagePtr cleaned = pageOf(grey, dpi, depth);
    const QImage before = cleaned->image;
    cleaned = CleanupStepTwo(cleaned, 0.3f, 1);
    const QImage after = cleaned->image;

    for (const QPoint p : lone)
        EXPECT_FALSE(inkAt(after, p + QPoint(1, 1))) << p.x() << "," << p.y();
    EXPECT_TRUE(inkAt(after, point + QPoint(1, 1)));
    ASSERT_TRUE(inkAt(before, ragged));
    for (const QPoint p : {QPoint(2, 100), ragged, QPoint(500, grey.height() - 3)})
        EXPECT_FALSE(inkAt(after, p)) << p.x() << "," << p.y();
    EXPECT_TRUE(inkAt(after, logo.center()));
    EXPECT_TRUE(inkAt(after, {grey.width() - 1, rule.center().y()}));
    // The text itself is untouched.
    const QRect text(mm(8, dpi), mm(8, dpi), mm(60, dpi), mm(100, dpi));
    EXPECT_DOUBLE_EQ(inkOverlap(before.copy(text), after.copy(text)), 1.0);

    // With the border left alone, only specks go.
    const PagePtr specksOnly = CleanupStepTwo(pageOf(grey, dpi, depth), 0.3f, 0);
    EXPECT_TRUE(inkAt(specksOnly->image, {2, 100}));
    EXPECT_FALSE(inkAt(specksOnly->image, lone[0] + QPoint(1, 1)));
}

INSTANTIATE_TEST_SUITE_P(Pages, SpeckAndBorderTest, ::testing::Values(1, 8, 24));

TEST(CleanupStepTwo, PageWithNothingToRemoveKeepsItsScannedBytes)
{
    auto page = std::const_pointer_cast<Page>(pageOf(textPage(300), 300, 1));
    page->g4Data = "G4";
    const PagePtr cleaned = CleanupStepTwo(page, 0.3f, 1);
    EXPECT_EQ(cleaned, page);
}

TEST(Cleanup, NoPageIsAnError)
{
    EXPECT_THROW(CleanupStepOne(nullptr, 0), Failure);
    EXPECT_THROW(CleanupStepTwo(nullptr, 0.3f, 1), Failure);
    EXPECT_THROW(CleanupStepTwo(std::make_shared<Page>(), 0.3f, 1), Failure);
}

// SANE's test device scanned as the demo scanner scans it: step two leaves
// its four pictures in each mode as scanned, and both steps keep all their
// print. A page black all over is print (a dark sheet, a photograph's
// shadow), not scanner background.
struct SanePicture {
    const char* name;
    const char* picture;
    const char* mode;
    int depth;
};

void PrintTo(const SanePicture& c, std::ostream* os)
{
    *os << c.name;
}

class SaneTestPictureTest : public ::testing::TestWithParam<SanePicture> {};

TEST_P(SaneTestPictureTest, BothStepsLeaveItAsScanned)
{
    const SanePicture& c = GetParam();
    const DemoScan scan = ScanDemoPicture(c.picture, c.mode, c.depth, 200);
    ASSERT_FALSE(scan.image.isNull()) << scan.error.toStdString();
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = 200;
    page->image = scan.image;
    ASSERT_EQ(page->bitDepth(), c.depth);
    PagePtr cleaned = CleanupStepTwo(page, 0.3f, 1);
    EXPECT_EQ(cleaned, page) << changedPixels(page->image, cleaned->image) << " pixels changed";
    // A turn, where the skew search takes a pattern for a skew, moves print
    // but keeps every pixel of it.
    cleaned = runBothSteps(cleaned);
    EXPECT_EQ(cleaned->bitDepth(), c.depth);
    EXPECT_EQ(inkCount(cleaned->image), inkCount(page->image));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SaneTestPictureTest,
    ::testing::Values(SanePicture{"SolidBlackLineart", "Solid black", "Gray", 1},
                      SanePicture{"SolidBlackGray", "Solid black", "Gray", 8},
                      SanePicture{"SolidBlackColor", "Solid black", "Color", 24},
                      SanePicture{"SolidWhiteLineart", "Solid white", "Gray", 1},
                      SanePicture{"SolidWhiteGray", "Solid white", "Gray", 8},
                      SanePicture{"SolidWhiteColor", "Solid white", "Color", 24},
                      SanePicture{"ColorPatternLineart", "Color pattern", "Gray", 1},
                      SanePicture{"ColorPatternGray", "Color pattern", "Gray", 8},
                      SanePicture{"ColorPatternColor", "Color pattern", "Color", 24},
                      SanePicture{"GridLineart", "Grid", "Gray", 1},
                      SanePicture{"GridGray", "Grid", "Gray", 8},
                      SanePicture{"GridColor", "Grid", "Color", 24}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages whose print runs to the edges, 100 x 130 mm at 300 dpi, drawn in
// colour and scanned in each mode: neither step changes a pixel of them.
struct EdgePrint {
    const char* name;
    std::function<void(QPainter&, double dpi, QSize)> draw;
    int lowestDepth = 1;
    const char* why = "";   // it is not a case below lowestDepth
};

void PrintTo(const EdgePrint& c, std::ostream* os)
{
    *os << c.name;
}

const EdgePrint kEdgePrints[] = {
    {"TextAndTableOffEveryEdge",
     [](QPainter& p, double dpi, QSize size) {
         drawBody(p, dpi, 20, 110, size.width());
         p.setFont(printFont(dpi, 4));
         // Lines cut by the top and bottom edges, words by the left and right.
         p.drawText(mm(10, dpi), mm(1.5, dpi), QStringLiteral("发票联 第二联 记账凭证 1234567890"));
         p.drawText(mm(10, dpi), size.height() + mm(1.5, dpi), QStringLiteral("备注 数量 单价 合计 0987654321"));
         p.drawText(-mm(4, dpi), mm(60, dpi), QStringLiteral("客户名称 某某"));
         p.drawText(size.width() - mm(20, dpi), mm(90, dpi), QStringLiteral("金额 8,765.43"));
         for (const double y : {15.0, 50.0, 118.0})
             p.fillRect(0, mm(y, dpi), size.width(), mm(0.3, dpi), Qt::black);
         for (const double x : {5.0, 48.0, 95.0})
             p.fillRect(mm(x, dpi), 0, mm(0.3, dpi), size.height(), Qt::black);
     }},
    {"GridOfSquares",
     [](QPainter& p, double dpi, QSize size) {
         for (int row = 0; mm(10 * row, dpi) < size.height(); ++row)
             for (int col = row % 2; mm(10 * col, dpi) < size.width(); col += 2)
                 p.fillRect(mm(10 * col, dpi), mm(10 * row, dpi), mm(10, dpi), mm(10, dpi), Qt::black);
     }},
    {"LetterheadBand",
     [](QPainter& p, double dpi, QSize size) {
         p.fillRect(0, 0, size.width(), mm(22, dpi), QColor(30, 50, 140));
         p.setFont(printFont(dpi, 7, true));
         p.setPen(Qt::white);
         p.drawText(QRect(mm(8, dpi), mm(4, dpi), size.width(), mm(12, dpi)), Qt::AlignLeft,
                    QStringLiteral("某某贸易有限公司 销售单"));
         p.setFont(printFont(dpi, 3));
         p.drawText(QRect(mm(8, dpi), mm(15, dpi), size.width(), mm(5, dpi)), Qt::AlignLeft,
                    QStringLiteral("地址 电话 0755-12345678"));
         drawBody(p, dpi, 30, 120, size.width());
     }},
    {"FullBleedColourBands",
     [](QPainter& p, double dpi, QSize size) {
         p.fillRect(0, 0, size.width(), mm(6, dpi), QColor(150, 20, 30));
         p.fillRect(0, 0, mm(5, dpi), size.height(), QColor(20, 90, 40));
         p.fillRect(0, size.height() - mm(4, dpi), size.width(), mm(4, dpi), QColor(20, 40, 150));
         drawBody(p, dpi, 15, 115, size.width());
     },
     24, "in grey a uniform dark band at an edge is scanner background"},
    {"StampsOverTheEdges",
     [](QPainter& p, double dpi, QSize size) {
         drawBody(p, dpi, 12, 118, size.width());
         const QColor red(200, 30, 30);
         p.setPen(QPen(red, mm(1.5, dpi)));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QPoint(size.width() - mm(4, dpi), mm(65, dpi)), mm(15, dpi), mm(15, dpi));
         p.setFont(printFont(dpi, 4, true));
         p.drawText(size.width() - mm(16, dpi), mm(66, dpi), QStringLiteral("财务专用章"));
         p.fillRect(0, size.height() - mm(12, dpi), mm(12, dpi), mm(12, dpi), red);
         p.fillRect(size.width() - mm(7, dpi), 0, mm(7, dpi), mm(7, dpi), red);
     }},
    {"PhotographOverThePage",
     [](QPainter& p, double dpi, QSize size) {
         QImage photo(size, QImage::Format_RGB32);
         for (int y = 0; y < size.height(); ++y)
             for (int x = 0; x < size.width(); ++x) {
                 const double u = double(x) / size.width(), v = double(y) / size.height();
                 const double wave = std::sin(x / double(mm(7, dpi))) * std::cos(y / double(mm(11, dpi)));
                 photo.setPixel(x, y, qRgb(int(40 + 150 * u + 40 * wave), int(30 + 120 * v - 20 * wave),
                                           int(90 + 60 * (1 - u) * v + 50 * wave)));
             }
         addNoise(photo, 30, 5, photo.rect());
         p.drawImage(0, 0, photo);
     },
     8, "thresholded, a photograph's lone dark grains are dust to tell by"},
    {"DarkPhotographOffTheLeft",
     [](QPainter& p, double dpi, QSize size) {
         QImage photo(mm(40, dpi), size.height(), QImage::Format_RGB32);
         for (int y = 0; y < photo.height(); ++y)
             for (int x = 0; x < photo.width(); ++x)
                 photo.setPixel(x, y, qRgb(20 + (y * 60) / photo.height(), 25 + (x * 70) / photo.width(),
                                           30 + int(20 * std::sin(y / double(mm(3, dpi))))));
         addNoise(photo, 25, 9, photo.rect());
         p.drawImage(0, 0, photo);
         drawBody(p, dpi, 20, 110, size.width() + mm(80, dpi));
     }},
    {"ThinFrameAtTheEdges",
     [](QPainter& p, double dpi, QSize size) {
         const int t = mm(1.5, dpi);
         p.fillRect(0, 0, size.width(), t, Qt::black);
         p.fillRect(0, size.height() - t, size.width(), t, Qt::black);
         p.fillRect(0, 0, t, size.height(), Qt::black);
         p.fillRect(size.width() - t, 0, t, size.height(), Qt::black);
         drawBody(p, dpi, 12, 118, size.width());
     }},
    {"DarkSheetWithLightPrint",
     [](QPainter& p, double dpi, QSize size) {
         p.fillRect(QRect(QPoint(0, 0), size), QColor(60, 60, 60));
         p.setPen(Qt::white);
         p.setFont(printFont(dpi, 4));
         for (double y = 15; y < 120; y += 9)
             p.drawText(mm(12, dpi), mm(y, dpi), QStringLiteral("深色纸张上的浅色字 %1").arg(int(y)));
     }},
};

class EdgePrintTest : public ::testing::TestWithParam<std::tuple<EdgePrint, int>> {};

TEST_P(EdgePrintTest, BothStepsLeaveItAsScanned)
{
    const auto& [print, depth] = GetParam();
    if (depth < print.lowestDepth)
        GTEST_SKIP() << print.why;
    const double dpi = 300;
    QImage colour(mm(100, dpi), mm(130, dpi), QImage::Format_RGB32);
    colour.fill(Qt::white);
    {
        QPainter p(&colour);
        print.draw(p, dpi, colour.size());
    }
    const PagePtr page = ScannedAs(colour, dpi, depth);
    const PagePtr cleaned = runBothSteps(page);
    EXPECT_EQ(changedPixels(page->image, cleaned->image), 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, EdgePrintTest, ::testing::Combine(::testing::ValuesIn(kEdgePrints),
                                                                  ::testing::Values(1, 8, 24)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + kindName(std::get<1>(info.param));
                         });

// A sheet on the scanner's dark backing: the backing goes, the sheet and all
// its print stay. The page is drawn with the sheet's outline given, so that
// what is backing is known.
struct Backing {
    const char* name;
    QColor colour;
    QPolygonF sheet;   // in mm on a 100 x 130 mm scan
    int noise;         // on grey and colour pages
};

void PrintTo(const Backing& c, std::ostream* os)
{
    *os << c.name;
}

QPolygonF turnedSheet(QRectF sheet, double degrees)
{
    QTransform t;
    t.translate(sheet.center().x(), sheet.center().y());
    t.rotate(degrees);
    t.translate(-sheet.center().x(), -sheet.center().y());
    return t.map(QPolygonF(sheet));
}

const Backing kBackings[] = {
    {"BlackLeftAndBottom", QColor(12, 12, 12), QPolygonF(QRectF(4, -1, 97, 128)), 6},
    {"GreyRight", QColor(75, 75, 78), QPolygonF(QRectF(-1, -1, 94, 132)), 8},
    {"SheetFedAskew", QColor(20, 20, 20), turnedSheet(QRectF(3, 3, 94, 124), 1.5), 6},
    {"ShortSheetAskew", QColor(30, 30, 30), turnedSheet(QRectF(-2, -2, 104, 126), -1.0), 6},
};

class ScannerBackingTest : public ::testing::TestWithParam<std::tuple<Backing, int>> {};

TEST_P(ScannerBackingTest, BackingGoesAndTheSheetStays)
{
    const auto& [backing, depth] = GetParam();
    const double dpi = 300, px = dpi / 25.4;
    QImage colour(mm(100, dpi), mm(130, dpi), QImage::Format_RGB32);
    colour.fill(backing.colour);
    if (depth != 1)
        addNoise(colour, backing.noise, 3, colour.rect());
    QPolygonF sheet;
    for (const QPointF& corner : backing.sheet)
        sheet << corner * px;
    // Which pixels are backing: 1 in the mask.
    QImage mask(colour.size(), QImage::Format_Indexed8);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask.fill(1);
    {
        QPainter p(&colour);
        QPainterPath outline;
        outline.addPolygon(sheet);
        p.fillPath(outline, Qt::white);
        p.setClipPath(outline);
        // Print up to 1.2 mm from the sheet's edge on the side of the band.
        drawBody(p, dpi, 12, 118, colour.width());
        p.fillRect(QRectF(sheet.boundingRect().right() - 1.2 * px - 8 * px, 60 * px, 8 * px, 2 * px), Qt::black);
        p.fillRect(QRectF(sheet.boundingRect().left() + 1.2 * px, 30 * px, 8 * px, 2 * px), Qt::black);
    }
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (sheet.containsPoint(QPointF(x + 0.5, y + 0.5), Qt::OddEvenFill))
                mask.setPixel(x, y, 0);
    // The sheet's rim (0.6 mm) may go with the backing.
    QImage spared = mask.copy();
    const int rim = mm(0.6, dpi);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            if (mask.pixelIndex(x, y) == 1)
                for (int d = -rim; d <= rim; ++d) {
                    if (x + d >= 0 && x + d < mask.width())
                        spared.setPixel(x + d, y, 1);
                    if (y + d >= 0 && y + d < mask.height())
                        spared.setPixel(x, y + d, 1);
                }

    const PagePtr page = ScannedAs(colour, dpi, depth);
    const PagePtr cleaned = CleanupStepTwo(page, 0.3f, 1);
    const QImage after = cleaned->image;
    long backingPixels = 0, inkLeft = 0;
    for (int y = 1; y < mask.height() - 1; ++y)
        for (int x = 1; x < mask.width() - 1; ++x)
            if (mask.pixelIndex(x, y) == 1 && mask.pixelIndex(x - 1, y) == 1 && mask.pixelIndex(x + 1, y) == 1 &&
                mask.pixelIndex(x, y - 1) == 1 && mask.pixelIndex(x, y + 1) == 1) {
                ++backingPixels;
                inkLeft += inkAt(after, {x, y});
            }
    ASSERT_GT(backingPixels, 0);
    EXPECT_LE(inkLeft, backingPixels / 200) << "of " << backingPixels;
    EXPECT_EQ(changedPixels(page->image, after, spared), 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, ScannerBackingTest, ::testing::Combine(::testing::ValuesIn(kBackings),
                                                                       ::testing::Values(1, 8, 24)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + kindName(std::get<1>(info.param));
                         });

// A sheet fed askew on the black backing, through both steps as a scan run
// does it: straight, the backing gone, its print all there, its size kept.
class AskewOnBackingTest : public ::testing::TestWithParam<int> {};

TEST_P(AskewOnBackingTest, ComesOutStraightAndClean)
{
    const int depth = GetParam();
    const double dpi = 300, px = dpi / 25.4;
    QImage colour(mm(100, dpi), mm(130, dpi), QImage::Format_RGB32);
    colour.fill(QColor(15, 15, 15));
    QImage printOnly(colour.size(), QImage::Format_RGB32);
    printOnly.fill(Qt::white);
    const QPolygonF sheet = turnedSheet(QRectF(3 * px, 3 * px, 94 * px, 124 * px), 2.0);
    for (QImage* image : {&colour, &printOnly}) {
        QPainter p(image);
        QPainterPath outline;
        outline.addPolygon(sheet);
        p.fillPath(outline, Qt::white);
        p.setClipPath(outline);
        p.translate(sheet.boundingRect().center());
        p.rotate(2.0);
        p.translate(-sheet.boundingRect().center());
        drawBody(p, dpi, 14, 118, colour.width());
    }
    const PagePtr page = ScannedAs(colour, dpi, depth);
    const long printInk = inkCount(ScannedAs(printOnly, dpi, depth)->image);
    const PagePtr cleaned = runBothSteps(page);
    const QImage after = cleaned->image;
    EXPECT_EQ(after.size(), colour.size());
    const int margin = mm(5, dpi);
    const QRect inside = after.rect().adjusted(margin, margin, -margin, -margin);
    EXPECT_LE(inkCount(after) - inkCount(after, inside), long(after.width()) * after.height() / 2000);
    EXPECT_NEAR(double(inkCount(after, inside)), double(printInk), 0.03 * double(printInk));
}

INSTANTIATE_TEST_SUITE_P(Pages, AskewOnBackingTest, ::testing::Values(1, 8, 24),
                         [](const auto& info) { return std::string(kindName(info.param)); });

// Print that runs to the corners of a page scanned askew (a sheet larger than
// the scan area, or a table to its edges): the turn keeps all of it, growing
// the page, and keeps kind and resolution.
class DeskewKeepsCornersTest : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(DeskewKeepsCornersTest, NoPrintIsCut)
{
    const auto [depth, degrees] = GetParam();
    const double dpi = 200;
    QImage colour(mm(100, dpi), mm(130, dpi), QImage::Format_RGB32);
    colour.fill(Qt::white);
    {
        QPainter p(&colour);
        p.translate(colour.width() / 2.0, colour.height() / 2.0);
        p.rotate(degrees);
        p.translate(-colour.width() / 2.0, -colour.height() / 2.0);
        // A ruled table larger than the scan area, words in its cells.
        const int over = mm(15, dpi);
        p.setFont(printFont(dpi, 3));
        p.setPen(Qt::black);
        for (int y = -over; y < colour.height() + over; y += mm(6, dpi)) {
            p.fillRect(-over, y, colour.width() + 2 * over, mm(0.4, dpi), Qt::black);
            for (int x = -over; x < colour.width() + over; x += mm(25, dpi)) {
                p.fillRect(x, y, mm(0.4, dpi), mm(6, dpi), Qt::black);
                p.drawText(x + mm(2, dpi), y + mm(4.5, dpi), QStringLiteral("金额 %1").arg(x + y));
            }
        }
    }
    const PagePtr page = ScannedAs(colour, dpi, depth);
    auto withResolution = std::const_pointer_cast<Page>(page);
    withResolution->ydpi = dpi + 1;
    const PagePtr turned = CleanupStepOne(page, 0);
    ASSERT_NE(turned, page) << "the page was not turned";
    EXPECT_EQ(turned->bitDepth(), depth);
    EXPECT_EQ(turned->xdpi, dpi);
    EXPECT_EQ(turned->ydpi, dpi + 1);
    EXPECT_GT(turned->width() * turned->height(), page->width() * page->height());
    EXPECT_EQ(inkCount(turned->image), inkCount(page->image));
}

INSTANTIATE_TEST_SUITE_P(Pages, DeskewKeepsCornersTest,
                         ::testing::Combine(::testing::Values(1, 8, 24), ::testing::Values(3.0, -2.0)));

// Dots that are print, not dust.
class SpeckRuleTest : public ProgramFolderTest, public ::testing::WithParamInterface<int> {
protected:
    // A bill with a field of dots 0.25 mm wide at the given pitch (mm),
    // on a tint of the given colour.
    static QImage dotField(double dpi, double pitch, QColor tint)
    {
        QImage colour(mm(100, dpi), mm(130, dpi), QImage::Format_RGB32);
        colour.fill(Qt::white);
        QPainter p(&colour);
        drawBody(p, dpi, 10, 40, colour.width());
        const QRect field(mm(15, dpi), mm(50, dpi), mm(70, dpi), mm(70, dpi));
        p.fillRect(field, tint);
        for (double y = 1; y < 70; y += pitch)
            for (double x = 1; x < 70; x += pitch)
                p.fillRect(field.left() + mm(x, dpi), field.top() + mm(y, dpi), mm(0.25, dpi), mm(0.25, dpi), Qt::black);
        return colour;
    }
};

// A dot screen (a tint printed as dots further apart than a millimetre) is
// print: removing it would change far more than the bound allows, so the
// page stays as scanned and the log says why.
TEST_P(SpeckRuleTest, DotScreenStaysAndTheLogSaysWhy)
{
    const int depth = GetParam();
    const PagePtr page = ScannedAs(dotField(300, 1.5, Qt::white), 300, depth);
    const PagePtr cleaned = CleanupStepTwo(page, 0.3f, 1);
    EXPECT_EQ(cleaned, page);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("CleanupStepTwo-"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("本页按扫描原样保存"))) << log.toStdString();
}

// Dark grains in a tinted area (shading of a table cell, a light photograph)
// have print around them: they are no specks.
TEST_P(SpeckRuleTest, DotsInATintStay)
{
    const int depth = GetParam();
    if (depth == 1)
        GTEST_SKIP() << "a bilevel scan has no tint: its dots are lone";
    for (const QColor tint : {QColor(200, 200, 200), QColor(240, 220, 120)}) {
        const PagePtr page = ScannedAs(dotField(300, 3, tint), 300, depth);
        const PagePtr cleaned = CleanupStepTwo(page, 0.3f, 1);
        EXPECT_EQ(changedPixels(page->image, cleaned->image), 0) << tint.name().toStdString();
    }
    EXPECT_FALSE(logText().contains(QStringLiteral("CleanupStep")));
}

INSTANTIATE_TEST_SUITE_P(Pages, SpeckRuleTest, ::testing::Values(1, 8, 24),
                         [](const auto& info) { return std::string(kindName(info.param)); });
