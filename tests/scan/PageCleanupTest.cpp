#include "BarcodeFixtures.h"
#include "ImageControl.h"
#include "ImagingError.h"
#include "PageCleanup.h"
#include "PageOps.h"

#include <gtest/gtest.h>

#include <cmath>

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

PagePtr held(ImageControl& control)
{
    return control.dib();
}

} // namespace

class CleanupKindsTest : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(CleanupKindsTest, StepsKeepKindSizeAndResolution)
{
    const auto [depth, dpi] = GetParam();
    QImage grey = rotated(textPage(dpi), 2.0);
    addSpeckle(grey, 0.002, 2, 11);
    fill(grey, {0, 0, mm(6, dpi), grey.height()}, 20);
    ImageControl control;
    auto page = std::const_pointer_cast<Page>(pageOf(grey, dpi, depth));
    page->ydpi = dpi + 1; // the axes travel separately
    control.setDib(page);
    CleanupStepOne(control, 0);
    CleanupStepTwo(control, 0.3f, 1);
    EXPECT_EQ(control.bitDepth(), depth);
    EXPECT_EQ(control.imageWidth(), grey.width());
    EXPECT_EQ(control.imageHeight(), grey.height());
    EXPECT_EQ(control.resolution(), dpi);
    EXPECT_EQ(control.resolutionY(), dpi + 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, CleanupKindsTest,
                         ::testing::Combine(::testing::Values(1, 8, 24), ::testing::Values(200.0, 300.0)));

class DeskewTest : public ::testing::TestWithParam<std::tuple<int, double>> {};

TEST_P(DeskewTest, StraightensAPageFedAskew)
{
    const auto [depth, angle] = GetParam();
    const double dpi = 300;
    const QImage straight = textPage(dpi);
    ImageControl control;
    control.setDib(pageOf(rotated(straight, angle), dpi, depth));
    const double before = inkOverlap(straight, held(control)->image);
    CleanupStepOne(control, 0);
    const double after = inkOverlap(straight, held(control)->image);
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
        ImageControl control;
        control.setDib(page);
        CleanupStepOne(control, 0);
        EXPECT_EQ(held(control), page);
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

    ImageControl control;
    control.setDib(pageOf(grey, dpi, depth));
    const QImage before = held(control)->image;
    CleanupStepTwo(control, 0.3f, 1);
    const QImage after = held(control)->image;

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
    ImageControl specksOnly;
    specksOnly.setDib(pageOf(grey, dpi, depth));
    CleanupStepTwo(specksOnly, 0.3f, 0);
    EXPECT_TRUE(inkAt(held(specksOnly)->image, {2, 100}));
    EXPECT_FALSE(inkAt(held(specksOnly)->image, lone[0] + QPoint(1, 1)));
}

INSTANTIATE_TEST_SUITE_P(Pages, SpeckAndBorderTest, ::testing::Values(1, 8, 24));

TEST(CleanupStepTwo, PageWithNothingToRemoveKeepsItsScannedBytes)
{
    auto page = std::const_pointer_cast<Page>(pageOf(textPage(300), 300, 1));
    page->g4Data = "G4";
    ImageControl control;
    control.setDib(page);
    CleanupStepTwo(control, 0.3f, 1);
    EXPECT_EQ(held(control), page);
}

TEST(Cleanup, NothingHeldIsAnError)
{
    ImageControl control;
    EXPECT_THROW(CleanupStepOne(control, 0), ImagingError);
    EXPECT_THROW(CleanupStepTwo(control, 0.3f, 1), ImagingError);
}
