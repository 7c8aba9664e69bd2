/*
 * Checks the two conversions between a zoom factor and its percent text, then how ImageView limits
 * its zoom and what it holds after good and failed loads. The view tests write small bills to a
 * temporary folder and look at the outcome, the file name, the page and the page count after each
 * load. The steps of a test share one view, so state left by one load is what the next must
 * replace.
 */
#include "BillWriter.h"
#include "ImageView.h"
#include "ZoomText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace billscan::test {

TEST(ZoomTextTest, FormatsPercentWithTwoDecimals)
{
    const struct {
        double zoom;
        const char* text;
    } cases[] = {
        {1.0, "100.00%"},
        {0.75, "75.00%"},
        {4.0 / 3.0, "133.33%"},
        {16.0 / 9.0, "177.78%"},
        {0.5625, "56.25%"},
        {0.004, ".40%"},       // nothing before the point
        {0.0, ".00%"},
        {0.01, "1.00%"},
        {12.5, "1250.00%"},    // no thousands separator
        {32.0, "3200.00%"},
        {0.123456, "12.35%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatZoomText(c.zoom), QString::fromLatin1(c.text)) << c.zoom;
}

// The text is read as percent with or without the sign, so 250 gives 2.5. Blanks around the number
// and the sign are accepted, while zero, negative and grouped numbers give no value.
TEST(ZoomTextTest, ReadsWhatTheOperatorChoseOrTyped)
{
    const struct {
        const char* text;
        std::optional<double> zoom;
    } cases[] = {
        {"400%", 4.0},
        {"25%", 0.25},
        {" 87.5 % ", 0.875},
        {"250", 2.5},
        {"", std::nullopt},
        {"%", std::nullopt},
        {"abc", std::nullopt},
        {"0%", std::nullopt},
        {"-50%", std::nullopt},
        {"1,000%", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> zoom = ParseZoomText(QString::fromLatin1(c.text));
        // A mismatch ends the test here, so *c.zoom below is read only when it holds a value.
        ASSERT_EQ(zoom.has_value(), c.zoom.has_value()) << c.text;
        if (zoom) {
            EXPECT_DOUBLE_EQ(*zoom, *c.zoom) << c.text;
        }
    }
}

TEST(ImageViewTest, ZoomStaysWithinItsRange)
{
    ImageView v;
    v.setZoomFactor(1000.0);
    EXPECT_DOUBLE_EQ(v.zoomFactor(), kMaxZoom);
    v.setZoomFactor(0.0);
    EXPECT_DOUBLE_EQ(v.zoomFactor(), kMinZoom);
}

TEST(ImageViewTest, AFileThatCannotBeShownSaysWhyInsteadOfStayingGrey)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.tif"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length is given because the text holds a zero byte: four bytes up to and including it,
    // then seven more.
    f.write("II*\0garbage", 11);
    f.close();

    ImageView v;
    v.resize(400, 300);
    // The view before any load is the picture to compare with, so the reason must change at least
    // one pixel.
    const QImage grey = v.grab().toImage();
    v.setSourceFile(bad);
    EXPECT_TRUE(v.sourceFile().isEmpty()) << "the viewer is empty";
    EXPECT_FALSE(v.loaded());
    EXPECT_NE(v.grab().toImage(), grey) << "the reason is drawn";

    // The next file shows whole, whatever failed before it.
    const QString good = dir.filePath(QStringLiteral("good.tif"));
    auto page = std::make_shared<Page>();
    page->image = QImage(40, 30, QImage::Format_Grayscale8);
    page->image.fill(90);
    writeBill(good, {page});
    v.setSourceFile(good);
    EXPECT_TRUE(v.loaded());
    EXPECT_EQ(v.sourceFile(), good);
    ASSERT_TRUE(v.page());
    EXPECT_EQ(v.page()->image.size(), QSize(40, 30));

    v.setSourceFile(QString());
    EXPECT_TRUE(v.loaded()) << "emptied on purpose: nothing to explain";
    EXPECT_FALSE(v.page());
    EXPECT_TRUE(v.sourceFile().isEmpty());
}

// The page indicator and the page steps read the count the view took when
// it loaded its page: it must never be left over from another file.
TEST(ImageViewTest, PageCountIsThatOfTheFileThePageCameFrom)
{
    QTemporaryDir dir;
    const auto bill = [&dir](const char* name, int pages) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        auto page = std::make_shared<Page>();
        page->image = QImage(40, 30, QImage::Format_Grayscale8);
        page->image.fill(90);
        // The vector repeats one shared page, so a bill of three pages needs just one image.
        writeBill(path, std::vector<PagePtr>(size_t(pages), page));
        return path;
    };
    const QString three = bill("A3.tif", 3), one = bill("A1.tif", 1);

    ImageView v;
    // setSourceFile() reads the page whose number is set, so the number comes before the file.
    v.setPageNumber(2);
    v.setSourceFile(three);
    EXPECT_EQ(v.pageCount(), 3);
    v.rotate(90);
    EXPECT_EQ(v.pageCount(), 3) << "a turn on screen changes no file";
    v.setPageNumber(1);
    v.setSourceFile(one);
    EXPECT_EQ(v.pageCount(), 1);
    // The same page is handed back without its file, which leaves nothing to count.
    v.setDib(v.page());
    EXPECT_EQ(v.pageCount(), 0) << "a page handed over, as a scan does, is of no file";
    v.setSourceFile(three);
    v.clearPicture();
    EXPECT_EQ(v.pageCount(), 0);
    EXPECT_FALSE(v.pagesCounted());
    v.setPageNumber(4);
    v.setSourceFile(three);
    EXPECT_EQ(v.pageCount(), 0) << "no page 4: nothing shown, nothing counted";
}

} // namespace billscan::test
