#include "BarcodeFixtures.h"
#include "BarcodeReader.h"
#include "GetBarcodeValue.h"
#include "PageOps.h"
#include "TestFolder.h"

#include <ZXing/ReadBarcode.h>

#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace billscan;
using namespace billscan::test;
using ZXing::BarcodeFormat;

namespace {

struct Placed {
    Symbol symbol;
    QPoint at;
};

// A blank page with the symbols on it, then whatever damage.
QImage billImage(QSize size, const std::vector<Placed>& symbols, const std::function<void(QImage&)>& damage = {})
{
    QImage grey = blankPage(size.width(), size.height());
    for (const Placed& p : symbols)
        stamp(grey, symbolImage(p.symbol), p.at);
    if (damage)
        damage(grey);
    return grey;
}

QString valueOf(const PagePtr& page, const OcrArea& area = {})
{
    return GetBarcodeValue(page, area);
}

// What the first search (the page as scanned, made bilevel) reads.
std::vector<QString> firstSearch(const PagePtr& page)
{
    return ReadBarcodeTexts(*bilevelPage(*page));
}

const QSize kA4at300(2480, 3508);
const QSize kA4at200(1654, 2339);

std::function<void(QImage&)> skewed(double degrees)
{
    return [=](QImage& g) { g = rotated(g, degrees); };
}

// (A function rather than braces: GCC 12 warns about aggregates of aggregates
// with strings inside test tables.)
Symbol symbol(BarcodeFormat format, const std::string& text, int module, int barHeight = 0)
{
    return {format, text, module, barHeight};
}

Symbol code128(const std::string& text, int module = 3)
{
    return {BarcodeFormat::Code128, text, module};
}

} // namespace

// --- search area ----------------------------------------------------------

struct AreaCase {
    double dpi;
    QSize page;
    OcrArea area;
    int depth;
    QSize searched;
};

void PrintTo(const AreaCase& c, std::ostream* os)
{
    *os << c.dpi << " dpi, depth " << c.depth << ", area " << c.area.left << "x" << c.area.top << " / "
        << c.area.left300 << "x" << c.area.top300;
}

class SearchAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(SearchAreaTest, CropsToTheAreaForTheResolutionKeepingThePageKind)
{
    const AreaCase& c = GetParam();
    const PagePtr page = pageOf(billImage(c.page, {{code128("AREA-1"), {30, 40}}}), c.dpi, c.depth);
    EXPECT_EQ(GetBarcodeValue(page, c.area), QStringLiteral("AREA-1"));
    const PagePtr searched = BarcodeSearchArea(page, c.area);
    EXPECT_EQ(searched->image.size(), c.searched);
    EXPECT_EQ(searched->bitDepth(), c.depth);
    EXPECT_EQ(searched->xdpi, c.dpi);
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, SearchAreaTest,
    ::testing::Values(AreaCase{300, kA4at300, {}, 1, {700, 600}}, AreaCase{200, kA4at200, {}, 1, {600, 500}},
                      AreaCase{200, kA4at200, {}, 8, {600, 500}}, AreaCase{300, kA4at300, {}, 24, {700, 600}},
                      AreaCase{250, {2067, 2923}, {}, 1, {700, 600}}, AreaCase{400, {3307, 4677}, {}, 8, {700, 600}},
                      AreaCase{300, kA4at300, {0, 500, 700, 600}, 1, kA4at300},
                      AreaCase{200, kA4at200, {600, 0, 700, 600}, 24, kA4at200},
                      AreaCase{300, kA4at300, {600, 500, 900, 450}, 1, {900, 450}},
                      // A page smaller than the area is searched whole.
                      AreaCase{300, {640, 400}, {}, 8, {640, 400}}));

TEST(GetBarcodeValue, ReadsOnlyInsideTheSearchArea)
{
    const QPoint outside(760, 80); // right of the 700 pixels searched at 300 dpi
    const PagePtr page = pageOf(billImage(kA4at300, {{code128("OUTSIDE"), outside}}), 300, 1);
    EXPECT_EQ(valueOf(page), QString());
    EXPECT_EQ(valueOf(page, {0, 0, 0, 0}), QStringLiteral("OUTSIDE"));

    const PagePtr both = pageOf(
        billImage(kA4at300, {{code128("INSIDE"), {20, 300}}, {code128("OUTSIDE"), outside}}), 300, 1);
    EXPECT_EQ(valueOf(both), QStringLiteral("INSIDE"));
}

TEST(GetBarcodeValue, ZeroSizedAreaOrNoImageGivesNothing)
{
    const PagePtr page = pageOf(billImage(kA4at200, {{code128("ZERO", 2), {20, 20}}}), 200, 1);
    EXPECT_EQ(valueOf(page, {0, 500, 700, 600}), QStringLiteral("ZERO")); // area off
    EXPECT_EQ(valueOf(page, {600, 500, 0, 600}), QStringLiteral("ZERO")); // 200 dpi uses left/top
    EXPECT_EQ(valueOf(pageOf(billImage(kA4at300, {{code128("ZERO"), {20, 20}}}), 300, 1), {600, 500, 0, 600}),
              QString());
    EXPECT_EQ(valueOf(page, {-5, 500, 700, 600}), QString());

    EXPECT_EQ(GetBarcodeValue(nullptr, {}), QString());
    EXPECT_EQ(GetBarcodeValue(nullptr, {0, 0, 0, 0}), QString());
    EXPECT_EQ(GetBarcodeValue(std::make_shared<Page>(), {}), QString());
}

// --- the text taken -------------------------------------------------------

struct TextCase {
    Symbol symbol;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << '"' << c.symbol.text << "\" -> \"" << c.expected << '"';
}

class BillNumberTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(BillNumberTextTest, TrimsBlanksThenDropsEveryPlus)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(valueOf(pageOf(billImage({700, 600}, {{c.symbol, {20, 60}}}), 300, 8)),
              QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BillNumberTextTest,
    ::testing::Values(TextCase{code128(" 123+ "), "123"}, TextCase{code128("+1+2+"), "12"},
                      TextCase{code128("+++"), ""}, TextCase{code128(" 1 + 2 "), "1  2"},
                      TextCase{code128("+ 12 +"), " 12 "},
                      TextCase{code128("  BILL 7  "), "BILL 7"},
                      // Code 39 prints lower case as "+" and a capital.
                      TextCase{{BarcodeFormat::Code39, "ab12", 3}, "AB12"}));

// --- which code, and when the cleaned copy is read -----------------------

TEST(GetBarcodeValue, TwoCodesInTheAreaGiveTheFirstReported)
{
    const Placed upper{code128("UPPER-1"), {20, 20}}, lower{code128("LOWER-2"), {20, 330}};
    const Placed qr{{BarcodeFormat::QRCode, "QR-3", 5}, {20, 20}}, line{code128("LINE-4"), {20, 330}};
    for (const auto& [first, second, found] :
         std::vector<std::tuple<Placed, Placed, std::vector<QString>>>{
             {upper, lower, {QStringLiteral("UPPER-1"), QStringLiteral("LOWER-2")}},
             {qr, line, {QStringLiteral("LINE-4"), QStringLiteral("QR-3")}},
         }) {
        const PagePtr page = pageOf(billImage({700, 600}, {first, second}), 300, 1);
        const std::vector<QString> texts = ReadBarcodeTexts(*page);
        ASSERT_FALSE(texts.empty());
        for (const QString& text : texts)
            EXPECT_TRUE(std::find(found.begin(), found.end(), text) != found.end()) << text.toStdString();
        EXPECT_EQ(valueOf(page), texts.front());
    }
}

// zxing-cpp 1.4.0 aborts the process when one search finds the same linear
// code twice.
TEST(GetBarcodeValue, SameCodeTwiceOnThePageIsReadOnce)
{
    const Symbol twin = code128("TWIN-1");
    const PagePtr twins = pageOf(billImage({700, 600}, {{twin, {40, 20}}, {twin, {40, 330}}}), 300, 1);
    EXPECT_EQ(ReadBarcodeTexts(*twins), std::vector<QString>{QStringLiteral("TWIN-1")});
    EXPECT_EQ(valueOf(twins), QStringLiteral("TWIN-1"));
    // A code at 45 degrees reads both along and across (zxing-cpp's own
    // search finds it twice).
    const PagePtr diagonal =
        pageOf(billImage({700, 600}, {{{BarcodeFormat::EAN8, "96385074", 2}, {40, 60}}}, skewed(-67.5)), 300, 1);
    const QString value = valueOf(diagonal);
    EXPECT_TRUE(value.isEmpty() || value == QStringLiteral("96385074")) << value.toStdString();
}

// zxing-cpp 1.4.0 follows only the centre row and column of an image in
// search of a DataMatrix.
TEST(GetBarcodeValue, ReadsDataMatrixAnywhereInTheArea)
{
    for (const QPoint at : {QPoint(10, 10), QPoint(480, 10), QPoint(10, 400), QPoint(480, 400), QPoint(250, 200)})
        for (const double angle : {0.0, 7.0}) {
            QImage grey = blankPage(700, 600);
            stamp(grey, rotated(symbolImage({BarcodeFormat::DataMatrix, "DM-2024-0001", 4}), angle), at);
            EXPECT_EQ(valueOf(pageOf(grey, 300, 1)), QStringLiteral("DM-2024-0001"))
                << at.x() << "," << at.y() << " " << angle;
        }
}

struct RescueCase {
    const char* name;
    Symbol symbol;
    double dpi;
    std::function<void(QImage&)> damage;
};

void PrintTo(const RescueCase& c, std::ostream* os)
{
    *os << c.name;
}

class CleanedCopyTest : public ::testing::TestWithParam<RescueCase> {};

// Damage that defeats the first search and that the cleaned copy repairs.
TEST_P(CleanedCopyTest, ReadsWhatTheFirstSearchMisses)
{
    const RescueCase& c = GetParam();
    const PagePtr page = pageOf(billImage({700, 600}, {{c.symbol, {40, 60}}}, c.damage), c.dpi, 1);
    ASSERT_TRUE(firstSearch(page).empty()) << "the damage no longer defeats the first search";
    EXPECT_EQ(valueOf(page), QString::fromStdString(c.symbol.text));
}

namespace {

// White gaps across bars, as from a worn print head or a scratch: rectangles
// of paper `width` x `height` pixels covering `share` of the image.
std::function<void(QImage&)> brokenBars(double share, int width, int height)
{
    return [=](QImage& g) {
        std::mt19937 random(3);
        const long n = long(share * g.width() * g.height() / (width * height));
        for (long i = 0; i < n; ++i) {
            const int x = int(random() % unsigned(g.width())), y = int(random() % unsigned(g.height()));
            for (int dy = 0; dy < height && y + dy < g.height(); ++dy)
                for (int dx = 0; dx < width && x + dx < g.width(); ++dx)
                    g.scanLine(y + dy)[x + dx] = 255;
        }
    };
}

std::function<void(QImage&)> speckled(double share, int size)
{
    return [=](QImage& g) { addSpeckle(g, share, size, 7); };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Damage, CleanedCopyTest,
    ::testing::Values(RescueCase{"SpeckledCode128", code128("BILL2024000123"), 300, speckled(0.06, 1)},
                      RescueCase{"SpeckledQR", symbol(BarcodeFormat::QRCode, "QR-20240001", 5), 300, speckled(0.04, 2)},
                      RescueCase{"SpeckledAt200", code128("BILL2024000123", 2), 200, speckled(0.06, 1)},
                      RescueCase{"BrokenBarsEan", symbol(BarcodeFormat::EAN13, "4006381333931", 3), 300,
                                 brokenBars(0.2, 3, 1)},
                      RescueCase{"BrokenBarsDataMatrix", symbol(BarcodeFormat::DataMatrix, "DM20240001", 5), 300,
                                 brokenBars(0.1, 3, 1)},
                      RescueCase{"SlantedItf", symbol(BarcodeFormat::ITF, "12345678901231", 3, 60), 300, skewed(10.5)},
                      // (Up to 15 degrees the first search reads it: its rows agree
                      // over the bars' height.)
                      RescueCase{"SlantedEan", symbol(BarcodeFormat::EAN13, "4006381333931", 3), 300, skewed(16)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- images as the real world delivers them -------------------------------

namespace {

PagePtr realPage(const RealImage& real)
{
    auto page = std::make_shared<Page>();
    page->image = real.image;
    page->xdpi = page->ydpi = real.dpi;
    return page;
}

// The whole image searched, as the whole page of a bill photographed.
QString valueOf(const RealImage& real)
{
    return valueOf(realPage(real), {0, 0, 0, 0});
}

} // namespace

namespace billscan::test {
void PrintTo(Condition condition, std::ostream* os)
{
    *os << conditionName(condition);
}
} // namespace billscan::test

// The image in dim light, falling off from 60% at the left edge to 20% at
// the right: a photograph in a shadow.
QImage shadowed(QImage rgb)
{
    for (int y = 0; y < rgb.height(); ++y) {
        uchar* row = rgb.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = uchar(row[3 * x + c] * (0.6 - 0.4 * x / rgb.width()));
    }
    return rgb;
}

// Codes in a shadow and on faded thermal paper: a fixed threshold at
// mid-grey blackens the shadow or loses the ink; the search area is made
// bilevel by each pixel's surroundings instead.
TEST(GetBarcodeValue, ReadsInAShadowAndOnFadedPaper)
{
    for (const Symbol& code : {code128("BILL2024000123"), symbol(BarcodeFormat::EAN13, "4006381333931", 3)})
        for (const bool faded : {false, true}) {
            const RealImage real = faded ? realWorldImage(code, Condition::Faded, 1)
                                         : RealImage{shadowed(realWorldImage(code, Condition::Clean, 1).image), 300};
            const PagePtr page = realPage(real);
            EXPECT_TRUE(firstSearch(page).empty()) << (faded ? "faded" : "shadow") << ": a fixed threshold reads it";
            EXPECT_EQ(GetBarcodeValue(page, {0, 0, 0, 0}), QString::fromStdString(code.text))
                << (faded ? "faded" : "shadow");
        }
}

struct RealCase {
    Family family;
    Condition condition;
    unsigned seed;
};

void PrintTo(const RealCase& c, std::ostream* os)
{
    *os << c.family.name << " " << conditionName(c.condition) << " " << c.seed;
}

// Each symbology under each condition of real images, in a variant we read.
// (A stamp or strokes over a matrix code's finder patterns defeat every
// reader; those are left out.)
std::vector<RealCase> realCases()
{
    const std::pair<Condition, unsigned> conditions[] = {
        {Condition::Clean, 1},       {Condition::UnevenLight, 1},   {Condition::Faded, 1},
        {Condition::LowResolution, 1}, {Condition::Jpeg, 1},       {Condition::Blur, 2},
        {Condition::Perspective, 1}, {Condition::Overwritten, 1},   {Condition::Overwritten, 2},
        {Condition::Overwritten, 3}, {Condition::Small, 1},         {Condition::ColouredPaper, 2},
        {Condition::Photo, 1},       {Condition::CloseUp, 1},
    };
    std::vector<RealCase> cases;
    for (const Family& family : barcodeFamilies())
        for (const auto& [condition, seed] : conditions) {
            const bool linear = ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(family.symbol.format);
            if (linear || condition != Condition::Overwritten)
                cases.push_back({family, condition, seed});
        }
    return cases;
}

class RealWorldTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealWorldTest, ReadsTheNumber)
{
    const RealCase& c = GetParam();
    EXPECT_EQ(valueOf(realWorldImage(c.family.symbol, c.condition, c.seed)),
              QString::fromStdString(c.family.symbol.text));
}

INSTANTIATE_TEST_SUITE_P(Conditions, RealWorldTest, ::testing::ValuesIn(realCases()), [](const auto& info) {
    return std::string(info.param.family.name) + "_" + conditionName(info.param.condition) + "_"
        + std::to_string(info.param.seed);
});

class RealWorldNoCodeTest : public ::testing::TestWithParam<Condition> {};

// Lines of print, rules, stamps, strokes, blur and noise are no barcode.
TEST_P(RealWorldNoCodeTest, ReadsNothing)
{
    for (unsigned seed = 1; seed <= 3; ++seed)
        EXPECT_EQ(valueOf(realWorldImage({}, GetParam(), seed)), QString()) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(Conditions, RealWorldNoCodeTest, ::testing::ValuesIn(allConditions()),
                         [](const auto& info) { return std::string(conditionName(info.param)); });

// At 150 dpi this PDF417's row indicators can be misread as those of a
// symbol at error correction level 0, whose two check codewords then pass
// "PDEXEBHOAYAA" (ZXingReader reads that too).
TEST(GetBarcodeValue, Pdf417MisreadAsLevel0GivesNothing)
{
    const Symbol pdf417 = symbol(BarcodeFormat::PDF417, "PDF417-2024-1", 3);
    const QString value = valueOf(realWorldImage(pdf417, Condition::LowResolution, 4));
    EXPECT_TRUE(value.isEmpty() || value == QStringLiteral("PDF417-2024-1")) << "read " << value.toStdString();
}

// --- never a wrong number -------------------------------------------------

// Small, soft photographed codes of every linear symbology, each seed a
// number of its own: what a search of our own beyond zxing-cpp's first try
// reads (the thresholded, doubled and sharpened copies) names the bill only
// when a second look on another grid of samples agrees. Among them, UPC-Es
// of about a pixel a module that two looks alike read as other numbers,
// check digit passed (seeds 18, 76 and 94), and the doubled bars of codes
// soft enough that one look alone misreads them; and misreads that looks at
// the same samples agreed on: a Code 39 read as "0", a fragment of its
// number, by two sharpenings at one scale (seed 109); a UPC-A with its last
// digits wrong, by the sharpened bars and their doubled copy (119); an
// EAN-13 of just over 2 pixels a module that zxing-cpp's first try misreads
// (217); a UPC-A and a UPC-E of 1.5 pixels a module misread alike at the
// size photographed and half as large again (5096, 5175). Most of the codes
// are still read.
TEST(GetBarcodeValue, SmallSoftCodesGiveTheirNumberOrNothing)
{
    std::vector<unsigned> seeds;
    for (unsigned seed = 1; seed <= 24; ++seed)
        seeds.push_back(seed);
    seeds.insert(seeds.end(), {76, 94, 109, 119, 217, 5096, 5175});
    for (const Family& family : barcodeFamilies()) {
        if (!ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(family.symbol.format))
            continue;
        int read = 0;
        for (const unsigned seed : seeds) {
            Symbol code = family.symbol;
            code.text = randomNumber(code.format, seed);
            const QString value = valueOf(realWorldImage(code, Condition::SmallSoft, seed));
            EXPECT_TRUE(value.isEmpty() || value == QString::fromStdString(code.text))
                << family.name << " seed " << seed << ": read " << value.toStdString() << " for " << code.text;
            read += !value.isEmpty();
        }
        EXPECT_GE(read, int(seeds.size()) / 2) << family.name;
    }
}


struct DamageCase {
    const char* name;
    std::function<void(QImage&)> damage;
    bool mustRead; // mild damage: a linear code's number must still come out
};

namespace {

std::string caseName(const Symbol& s)
{
    std::string name = ZXing::ToString(s.format);
    std::erase(name, '-');
    return name + std::to_string(s.text.size());
}

} // namespace

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

namespace billscan::test {
void PrintTo(const Symbol& s, std::ostream* os)
{
    *os << ZXing::ToString(s.format) << " \"" << s.text << "\" module " << s.module;
}
} // namespace billscan::test

class DamagedSymbolTest : public ::testing::TestWithParam<std::tuple<Symbol, DamageCase>> {};

TEST_P(DamagedSymbolTest, GivesTheNumberOrNothing)
{
    const auto& [symbol, damage] = GetParam();
    const QImage grey = billImage({700, 600}, {{symbol, {40, 60}}}, damage.damage);
    const QString expected = QString::fromStdString(symbol.text);
    const QString value = valueOf(pageOf(grey, 300, 8));
    if (damage.mustRead && ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(symbol.format))
        EXPECT_EQ(value, expected);
    else
        EXPECT_TRUE(value.isEmpty() || value == expected) << "read " << value.toStdString();
}

namespace {

// The symbol drawn by billImage occupies (40, 60) to about (560, 300).
std::function<void(QImage&)> cut(QRect gone)
{
    return [=](QImage& g) {
        for (int y = std::max(0, gone.top()); y <= std::min(g.height() - 1, gone.bottom()); ++y)
            for (int x = std::max(0, gone.left()); x <= std::min(g.width() - 1, gone.right()); ++x)
                g.scanLine(y)[x] = 255;
    };
}

std::function<void(QImage&)> overprinted(QLine line, int thickness)
{
    return [=](QImage& g) {
        QPainter p(&g);
        p.setPen(QPen(Qt::black, thickness));
        p.drawLine(line);
    };
}

// The print lightened (or the paper darkened) to the given grey levels.
std::function<void(QImage&)> contrast(int ink, int paper)
{
    return [=](QImage& g) {
        for (int y = 0; y < g.height(); ++y) {
            uchar* row = g.scanLine(y);
            for (int x = 0; x < g.width(); ++x)
                row[x] = uchar(ink + (paper - ink) * row[x] / 255);
        }
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Symbols, DamagedSymbolTest,
    ::testing::Combine(
        ::testing::Values(code128("BILL2024000123"), Symbol{BarcodeFormat::Code39, "A12345678", 3},
                          Symbol{BarcodeFormat::Code93, "CODE93TEST", 3},
                          Symbol{BarcodeFormat::Codabar, "40156", 3},
                          Symbol{BarcodeFormat::EAN13, "4006381333931", 3},
                          Symbol{BarcodeFormat::ITF, "12345678901231", 3},
                          Symbol{BarcodeFormat::ITF, "123456", 4},
                          Symbol{BarcodeFormat::QRCode, "QR-20240001", 5},
                          Symbol{BarcodeFormat::DataMatrix, "DM20240001", 5},
                          Symbol{BarcodeFormat::PDF417, "PDF417-0001", 3}),
        ::testing::Values(DamageCase{"TopHalfGone", cut({0, 0, 700, 130}), true},
                          DamageCase{"ThinLineAcross", overprinted({20, 150, 680, 170}, 2), true},
                          DamageCase{"LowContrast", contrast(100, 230), true},
                          DamageCase{"RightThirdGone", cut({340, 0, 400, 600}), false},
                          DamageCase{"LeftQuarterGone", cut({0, 0, 170, 600}), false},
                          DamageCase{"MiddleStripeGone", cut({250, 0, 40, 600}), false},
                          DamageCase{"StampedOver", overprinted({60, 90, 500, 260}, 14), false},
                          DamageCase{"TooFaint", contrast(150, 255), false},
                          DamageCase{"DarkPaper", contrast(0, 120), false},
                          DamageCase{"HeavySpeckle", speckled(0.15, 2), false},
                          DamageCase{"Skewed5", skewed(5), false}, DamageCase{"Skewed12", skewed(12), false},
                          DamageCase{"Skewed20", skewed(20), false}, DamageCase{"Skewed30", skewed(-30), false},
                          DamageCase{"Skewed60", skewed(60), false})),
    [](const auto& info) { return caseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// Print over the bars can turn one Codabar character into another on the
// lines it crosses; Codabar has no check character to tell.
TEST(GetBarcodeValue, PrintOverACodabarGivesTheNumberOrNothing)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        QImage grey = billPage(700, 600, 300, seed);
        stamp(grey, symbolImage(symbol(BarcodeFormat::Codabar, "40156", 2)), {40, 40});
        // Bilevel as scanned, and in colour (searched in more ways).
        for (const int depth : {1, 24}) {
            const QString value = valueOf(pageOf(grey, 300, depth));
            EXPECT_TRUE(value.isEmpty() || value == QStringLiteral("40156"))
                << "read " << value.toStdString() << ", seed " << seed << ", depth " << depth;
        }
    }
}

// A line through a slanted code that enters and leaves through its long edges
// reads a run of its bars as a shorter code: for ITF (no check digit) often,
// for an EAN-8 inside a UPC-A when its check digit happens to fit. Every angle
// must give the whole number or nothing.
TEST(GetBarcodeValue, SlantedCodesNeverGivePartOfTheirNumber)
{
    const std::string itf = "12345678901231", upca = "036000291452";
    const Symbol symbols[] = {symbol(BarcodeFormat::ITF, itf, 2),   symbol(BarcodeFormat::ITF, itf, 2, 60),
                              symbol(BarcodeFormat::ITF, itf, 4),   symbol(BarcodeFormat::ITF, itf, 4, 60),
                              symbol(BarcodeFormat::UPCA, upca, 3), symbol(BarcodeFormat::UPCA, upca, 4)};
    for (const Symbol& symbol : symbols)
        for (int angle = -87; angle < 90; angle += 3)
            // Bilevel as scanned at every angle; grey (searched in more
            // ways, and slower) at every other.
            for (const int depth : {1, 8}) {
                if (depth == 8 && angle % 6 != 0)
                    continue;
                const QString value =
                    valueOf(pageOf(billImage({700, 600}, {{symbol, {40, 60}}}, skewed(angle)), 300, depth));
                EXPECT_TRUE(value.isEmpty() || value == QString::fromStdString(symbol.text))
                    << "read " << value.toStdString() << " at " << angle << " degrees, " << caseName(symbol)
                    << " module " << symbol.module << ", depth " << depth;
            }
}

// --- zxing-cpp's abort on a code found at two scales ----------------------

namespace {

// A 300 dpi search area holding a Code 128 that zxing-cpp finds both at full
// and at a third of the size.
QImage twoScalePage()
{
    return billImage({700, 600}, {{code128("BILL2024000123"), {40, 60}}});
}

} // namespace

TEST(GetBarcodeValue, ReadsThePageThatAbortsDownscaledSearches)
{
    EXPECT_EQ(valueOf(pageOf(twoScalePage(), 300, 1)), QStringLiteral("BILL2024000123"));
}

// Keeps the page above honest: while this passes, the library still aborts on
// it with its own default settings.
TEST(GetBarcodeValueDeathTest, TheTwoScalePageAbortsTheLibraryDefaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QImage page = twoScalePage();
    const ZXing::ImageView view(page.constBits(), page.width(), page.height(), ZXing::ImageFormat::Lum,
                                int(page.bytesPerLine()));
    EXPECT_DEATH(ZXing::ReadBarcodes(view, ZXing::DecodeHints()), "lineCount");
}
