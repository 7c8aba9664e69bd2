#include "BackPageFixtures.h"
#include "BlankPage.h"
#include "DemoScanner.h"

#include <gtest/gtest.h>

#include <ostream>

namespace billscan::test {

namespace {

const char* kindName(int depth)
{
    return depth == 1 ? "Bilevel" : depth == 8 ? "Grey" : "Colour";
}

std::string said(const BlankPage& b)
{
    return b.describe().toStdString() + ", mark at " + std::to_string(b.mark.x()) + "," + std::to_string(b.mark.y()) +
           " " + std::to_string(b.mark.width()) + "x" + std::to_string(b.mark.height());
}

} // namespace

void PrintTo(const BackKind& k, std::ostream* os)
{
    *os << k.name;
}

// Each kind of back on an A5 sheet, as each scanner mode gives it: blank
// backs (scanner noise and dust, bleed-through, punch holes, a dark scanner
// edge, coloured paper, all of them at once) are blank; a back with a mark
// of its own (faint pencil, a small date stamp, a light blue signature, a
// small red seal), among the same artefacts, never is.
class BlankPageTest : public ::testing::TestWithParam<std::tuple<BackKind, int, double>> {};

TEST_P(BlankPageTest, BlankBacksAreBlankAndMarkedBacksAreNot)
{
    const auto& [kind, depth, dpi] = GetParam();
    const QImage sheet = DrawBackSheet(kind, {QSizeF(148, 210), dpi, 21});
    const BlankPage verdict = CheckBlankPage(*ScannedAs(sheet, dpi, depth));
    EXPECT_EQ(verdict.blank, kind.blank) << said(verdict);
}

INSTANTIATE_TEST_SUITE_P(Backs, BlankPageTest,
                         ::testing::Combine(::testing::ValuesIn(BackKinds()), ::testing::Values(1, 8, 24),
                                            ::testing::Values(200.0, 300.0)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + kindName(std::get<1>(info.param)) +
                                    std::to_string(int(std::get<2>(info.param)));
                         });

// What the blank backs hold besides paper is what the log reports.
TEST(BlankPage, SaysWhatItFoundBesidesPaper)
{
    const auto kind = [](const char* name) {
        for (const BackKind& k : BackKinds())
            if (std::string(k.name) == name)
                return k;
        return BackKind{};
    };
    const auto check = [&](const char* name) {
        return CheckBlankPage(*ScannedAs(DrawBackSheet(kind(name), {QSizeF(148, 210), 200, 5}), 200, 8));
    };
    const BlankPage white = check("PureWhite");
    EXPECT_TRUE(white.blank);
    EXPECT_EQ(white.describe(), QStringLiteral("只有纸面"));
    const BlankPage holes = check("PunchHoles");
    EXPECT_EQ(holes.holes, 2);
    EXPECT_FALSE(holes.scannerEdge);
    const BlankPage all = check("AllTogether");
    EXPECT_TRUE(all.blank) << said(all);
    EXPECT_EQ(all.holes, 2);
    EXPECT_TRUE(all.scannerEdge);
    EXPECT_GT(all.specks, 0);
    EXPECT_TRUE(all.describe().startsWith(QStringLiteral("斑点%1个，孔2个，扫描仪边框").arg(all.specks)))
        << all.describe().toStdString();
}

// A page that cannot be judged is kept: nothing held, a format that is none
// of ours.
TEST(BlankPage, APageItCannotJudgeIsNotBlank)
{
    EXPECT_FALSE(CheckBlankPage(Page{}).blank);
    Page argb;
    argb.image = QImage(200, 200, QImage::Format_ARGB32);
    argb.image.fill(Qt::white);
    EXPECT_FALSE(CheckBlankPage(argb).blank);
}

// SANE's demo scanner in each mode: its "Solid white" page is a blank back;
// "Solid black" has no paper, and "Color pattern" and "Grid" are print.
struct SaneBack {
    const char* name;
    const char* picture;
    const char* mode;
    int depth;
    bool blank;
};

void PrintTo(const SaneBack& c, std::ostream* os)
{
    *os << c.name;
}

class SaneBackTest : public ::testing::TestWithParam<SaneBack> {};

TEST_P(SaneBackTest, SolidWhiteAloneIsBlank)
{
    const SaneBack& c = GetParam();
    const DemoScan scan = ScanDemoPicture(c.picture, c.mode, c.depth, 100);
    ASSERT_FALSE(scan.image.isNull()) << scan.error.toStdString();
    Page page;
    page.xdpi = page.ydpi = 100;
    page.image = scan.image;
    ASSERT_EQ(page.bitDepth(), c.depth);
    EXPECT_EQ(CheckBlankPage(page).blank, c.blank);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SaneBackTest,
    ::testing::Values(SaneBack{"SolidWhiteLineart", "Solid white", "Gray", 1, true},
                      SaneBack{"SolidWhiteGray", "Solid white", "Gray", 8, true},
                      SaneBack{"SolidWhiteColor", "Solid white", "Color", 24, true},
                      SaneBack{"SolidBlackLineart", "Solid black", "Gray", 1, false},
                      SaneBack{"SolidBlackGray", "Solid black", "Gray", 8, false},
                      SaneBack{"SolidBlackColor", "Solid black", "Color", 24, false},
                      SaneBack{"ColorPatternLineart", "Color pattern", "Gray", 1, false},
                      SaneBack{"ColorPatternColor", "Color pattern", "Color", 24, false},
                      SaneBack{"GridGray", "Grid", "Gray", 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace billscan::test
