#include "BillReader.h"
#include "PageOps.h"
#include "TestImages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace billscan;
using namespace billscan::test;

namespace {

// A page with one marked pixel near the top-right corner, in each page kind.
QImage marked(int depth)
{
    // Width and height differ and the mark sits off every axis of symmetry, so each direction of
    // turn, and a mirror image, would put it somewhere else.
    const int w = 13, h = 7;
    QImage image;
    if (depth == 1) {
        image = QImage(w, h, QImage::Format_Mono);
        // Index 0 is white and index 1 black, so fill(0) gives blank paper and the mark is written
        // as index 1.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        image.fill(0);
        image.setPixel(w - 2, 1, 1);
    } else {
        image = QImage(w, h, depth == 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        image.fill(Qt::white);
        image.setPixelColor(w - 2, 1, Qt::black);
    }
    return image;
}

// Returns the first dark pixel, top row first, or (-1, -1) when there is none. It cannot tell
// whether more follow, which is why the turn test also counts them.
QPoint blackPixel(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                return {x, y};
    return {-1, -1};
}

int blackPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 128;
    return n;
}

class RotateTest : public ::testing::TestWithParam<int> {};

TEST_P(RotateTest, TurnsPixelsAndResolution)
{
    const int depth = GetParam();
    const QImage image = marked(depth); // 13 x 7, mark at (11, 1)
    struct Turn {
        int degrees;
        QSize size;
        QPoint mark;
        bool swapsDpi;
    };
    const Turn turns[] = {{90, {7, 13}, {1, 1}, true},      // quarter turn left
                          {-90, {7, 13}, {5, 11}, true},    // quarter turn right
                          {270, {7, 13}, {5, 11}, true},
                          {180, {13, 7}, {1, 5}, false},
                          {-360, {13, 7}, {11, 1}, false}};
    for (const Turn& t : turns) {
        const PagePtr turned = rotatedPage(*makePage(image, 300, 100), t.degrees);
        EXPECT_EQ(turned->bitDepth(), depth);
        EXPECT_EQ(turned->image.size(), t.size) << t.degrees;
        EXPECT_EQ(blackPixel(turned->image), t.mark) << t.degrees;
        EXPECT_EQ(blackPixels(turned->image), 1) << t.degrees;
        EXPECT_EQ(turned->xdpi, t.swapsDpi ? 100 : 300) << t.degrees;
        EXPECT_EQ(turned->ydpi, t.swapsDpi ? 300 : 100) << t.degrees;
    }
}

// The values are bits per pixel; marked() builds a mono, grey or RGB page from them and bitDepth()
// must still report the same number after the turn.
INSTANTIATE_TEST_SUITE_P(Depths, RotateTest, ::testing::Values(1, 8, 24));

// Bilevel pages turn on their bits: every pixel lands where Qt's turn of the
// same page in grey puts it, whatever the size (rows and columns not whole
// bytes, single pixels).
TEST(Processing, BilevelTurnsMoveEveryPixel)
{
    // A fixed seed makes the sequence repeat from run to run, so a failure can be reproduced.
    std::srand(11);
    for (const QSize size : {QSize(13, 7), QSize(37, 21), QSize(64, 9), QSize(1, 1), QSize(9, 17), QSize(16, 16)}) {
        QImage mono(size, QImage::Format_Mono);
        mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                mono.setPixel(x, y, std::rand() % 3 == 0);
        const QImage grey = mono.convertToFormat(QImage::Format_Grayscale8);
        for (const int degrees : {90, -90, 270, 180, -180}) {
            const QImage turned = rotatedPage(*makePage(mono, 300, 300), degrees)->image;
            // Qt turns clockwise for positive angles because y points down in an image, while
            // rotatedPage turns left for them, hence the minus sign.
            const QImage expected = grey.transformed(QTransform().rotate(-degrees));
            ASSERT_EQ(turned.size(), expected.size()) << degrees;
            // Counting first gives one message per size and angle instead of one for each
            // misplaced pixel.
            int wrong = 0;
            for (int y = 0; y < turned.height(); ++y)
                for (int x = 0; x < turned.width(); ++x)
                    wrong += (qGray(turned.pixel(x, y)) < 128) != (qGray(expected.pixel(x, y)) < 128);
            EXPECT_EQ(wrong, 0) << size.width() << "x" << size.height() << " turned " << degrees;
        }
    }
}

TEST(Processing, ChangedPixelsDropG4BytesUnchangedKeepThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan.tif"));
    writeTiff(path, {bilevelTiffPage(monoPattern(120, 80), COMPRESSION_CCITTFAX4)});
    const PagePtr scanned = readBillPage(path, 1);
    ASSERT_FALSE(scanned->g4Data.isEmpty());
    const PagePtr same = resizedPage(*croppedPage(*bilevelPage(*rotatedPage(*scanned, 0)), QRect(0, 0, 120, 80)),
                                     ResizeMethod::AreaAverage, 120, 80);
    EXPECT_EQ(same->g4Data, scanned->g4Data);

    EXPECT_TRUE(rotatedPage(*scanned, 90)->g4Data.isEmpty());
    EXPECT_TRUE(croppedPage(*scanned, QRect(1, 0, 119, 80))->g4Data.isEmpty());
    const PagePtr reduced = resizedPage(*scanned, ResizeMethod::AreaAverage, 60, 30);
    EXPECT_TRUE(reduced->g4Data.isEmpty());
    // Half the pixels across, three eighths down: the same paper.
    EXPECT_EQ(reduced->xdpi, 150);
    EXPECT_EQ(reduced->ydpi, 112.5);
}

TEST(Processing, AreaAverageMeansCoveredPixels)
{
    // 4 x 2 grey page: each 2 x 2 block averages to one pixel.
    QImage grey(4, 2, QImage::Format_Grayscale8);
    const uchar values[2][4] = {{0, 100, 200, 255}, {50, 50, 255, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            grey.scanLine(y)[x] = values[y][x];
    const PagePtr averaged = resizedPage(*makePage(grey, 200, 200), ResizeMethod::AreaAverage, 2, 1);
    ASSERT_EQ(averaged->bitDepth(), 8);
    EXPECT_EQ(averaged->image.constScanLine(0)[0], 50);  // (0+100+50+50)/4
    EXPECT_EQ(averaged->image.constScanLine(0)[1], 241); // (200+255+255+255)/4 = 241.25
    EXPECT_EQ(averaged->xdpi, 100);

    // Bilevel averaged becomes grey; nearest keeps it bilevel.
    QImage checker(4, 4, QImage::Format_Mono);
    checker.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.setPixel(x, y, (x + y) % 2);
    const PagePtr grey2 = resizedPage(*makePage(checker, 200, 200), ResizeMethod::AreaAverage, 2, 2);
    EXPECT_EQ(grey2->bitDepth(), 8);
    EXPECT_NEAR(grey2->image.constScanLine(1)[1], 128, 1);
}

TEST(Processing, CropOfABilevelPageKeepsItsPixels)
{
    const QImage mono = monoPattern(100, 60);
    for (const QRect area : {QRect(8, 3, 29, 40), QRect(16, 0, 84, 60), QRect(0, 7, 61, 1), QRect(3, 5, 20, 10)}) {
        EXPECT_TRUE(samePixels(croppedPage(*makePage(mono, 300, 300), area)->image, mono.copy(area)))
            << area.x() << "," << area.y();
    }
}

TEST(Processing, CropAndBilevelKeepResolution)
{
    const QImage colour = rgbPattern(100, 60);
    const PagePtr cropped = croppedPage(*makePage(colour, 300, 150), QRect(10, 20, 30, 40));
    EXPECT_EQ(cropped->image, colour.copy(10, 20, 30, 40));
    EXPECT_EQ(cropped->ydpi, 150);
    const PagePtr mono = bilevelPage(*cropped);
    EXPECT_EQ(mono->bitDepth(), 1);
    EXPECT_EQ(mono->xdpi, 300);
    const QImage bilevel = mono->image;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 30; ++x) {
            const QRgb c = colour.pixel(10 + x, 20 + y);
            const bool dark = (77 * qRed(c) + 150 * qGreen(c) + 29 * qBlue(c)) / 256 < 128;
            ASSERT_EQ(qGray(bilevel.pixel(x, y)) == 0, dark) << x << "," << y;
        }
}

TEST(Processing, BadArgumentsAndNoImageThrow)
{
    const Page none;
    const std::function<void()> operations[] = {
        [&] { (void)rotatedPage(none, 90); },
        [&] { (void)croppedPage(none, QRect(0, 0, 1, 1)); },
        [&] { (void)resizedPage(none, ResizeMethod::AreaAverage, 1, 1); },
        [&] { (void)bilevelPage(none); },
    };
    for (const auto& operation : operations)
        EXPECT_THROW(operation(), Failure);

    const PagePtr page = makePage(greyPattern(20, 10), 200, 200);
    const std::function<void()> bad[] = {
        [&] { (void)rotatedPage(*page, 45); },
        [&] { (void)croppedPage(*page, QRect(15, 0, 10, 5)); },
        [&] { (void)croppedPage(*page, QRect(0, 0, 0, 5)); },
        [&] { (void)croppedPage(*page, QRect(-1, 0, 5, 5)); },
        [&] { (void)resizedPage(*page, ResizeMethod::AreaAverage, 0, 10); },
    };
    for (const auto& operation : bad) {
        try {
            operation();
            ADD_FAILURE() << "an impossible operation succeeded";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagBadArgument);
        }
    }
    EXPECT_EQ(page->width(), 20); // page untouched
}

TEST(Processing, ForeignImagesAreNormalised)
{
    // A 1-bit image with the table the other way round still means ink = black.
    QImage inverted(8, 1, QImage::Format_Mono);
    inverted.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    inverted.fill(1);
    inverted.setPixel(3, 0, 0);
    const PagePtr mono = normalizedPage(makePage(inverted, 200, 200));
    EXPECT_EQ(mono->bitDepth(), 1);
    EXPECT_EQ(mono->image.color(1), qRgb(0, 0, 0));
    EXPECT_EQ(mono->image.pixelIndex(3, 0), 1);
    EXPECT_EQ(mono->image.pixelIndex(4, 0), 0);

    // Transparent pixels land on white paper.
    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(0, 0, 0, 0));
    argb.setPixel(1, 0, qRgba(255, 0, 0, 255));
    const PagePtr colour = normalizedPage(makePage(argb, 200, 200));
    EXPECT_EQ(colour->bitDepth(), 24);
    EXPECT_EQ(colour->image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(colour->image.pixel(1, 0), qRgb(255, 0, 0));

    // A page without a resolution gets the default one rather than a zero
    // that would make its PDF page infinitely large.
    const PagePtr undefined = normalizedPage(makePage(greyPattern(4, 4), 0, 0));
    EXPECT_EQ(undefined->xdpi, kDefaultDpi);
    EXPECT_EQ(undefined->ydpi, kDefaultDpi);

    // A page in order already is itself; none is none.
    const PagePtr normal = makePage(greyPattern(4, 4), 200, 200);
    EXPECT_EQ(normalizedPage(normal), normal);
    EXPECT_EQ(normalizedPage(nullptr), nullptr);
    EXPECT_EQ(normalizedPage(std::make_shared<Page>()), nullptr);
}

} // namespace

namespace {

// A 300 dpi grey page of stripes 4 pixels wide, ink and paper in turn, the
// paper darkening from `brightest` on the left to `darkest` on the right
// and the ink `contrast` levels below the paper.
Page stripes(int brightest, int darkest, int contrast)
{
    Page page;
    page.xdpi = page.ydpi = 300;
    page.image = QImage(600, 200, QImage::Format_Grayscale8);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            // Dividing by width - 1 lets the last column reach darkest exactly: for 250 to 70 the
            // paper falls by 180 over 599 steps.
            const int paper = brightest + (darkest - brightest) * x / (page.width() - 1);
            // The first stripe is ink. The darkest paper must be at least contrast bright, or the
            // difference would wrap round to a light value in the uchar; the lowest used here is
            // 70 - 60 = 10.
            page.image.scanLine(y)[x] = uchar((x / 4) % 2 ? paper : paper - contrast);
        }
    return page;
}

// Share of the pixels that come out other than drawn, away from the edges.
double misjudged(const Page& drawn, const QImage& mono)
{
    // The ink rule repeats the stripe rule of stripes() and has to change with it. The margin of
    // 10 pixels on each side means a page must be larger than 20 both ways, or nothing would be
    // counted and the share undefined.
    int wrong = 0, all = 0;
    for (int y = 10; y < drawn.height() - 10; ++y)
        for (int x = 10; x < drawn.width() - 10; ++x) {
            const bool ink = (x / 4) % 2 == 0;
            wrong += ink != (mono.pixelIndex(x, y) == 1);
            ++all;
        }
    return double(wrong) / all;
}

} // namespace

// Print under a shadow, and thermal print faded to light grey, stay print:
// a fixed threshold at mid-grey blackens the shadowed paper or loses the
// faded ink.
TEST(Processing, LocalThresholdKeepsPrintUnderShadowAndFaded)
{
    // Under the shadow the paper runs from 250 to 70 and the ink from 190 to 10, so a cut at 128
    // loses ink on the left and blackens paper on the right, about a third of all pixels. The
    // faded ink, 180 down to 165, lies wholly above 128.
    const Page shadow = stripes(250, 70, 60), faded = stripes(240, 225, 60);
    for (const Page* page : {&shadow, &faded}) {
        const PagePtr mono = locallyThresholdedPage(*page);
        ASSERT_EQ(mono->image.format(), QImage::Format_Mono);
        EXPECT_EQ(mono->xdpi, 300);
        EXPECT_LT(misjudged(*page, mono->image), 0.01);
        EXPECT_GT(misjudged(*page, bilevelPage(*page)->image), 0.2);
    }
    // Paper alone, grainy, stays paper.
    Page paper = stripes(230, 230, 0);
    // The remainder runs from 0 to 8, so the grain stays within 226 to 234, far weaker than the
    // contrast of 60 used for print above.
    for (int y = 0; y < paper.height(); ++y)
        for (int x = 0; x < paper.width(); ++x)
            paper.image.scanLine(y)[x] = uchar(230 + (x * 7 + y * 13) % 9 - 4);
    const QImage blank = locallyThresholdedPage(paper)->image;
    // Indices are 0 or 1, so their sum is the number of ink pixels, and a single speck fails the
    // test.
    int ink = 0;
    for (int y = 0; y < blank.height(); ++y)
        for (int x = 0; x < blank.width(); ++x)
            ink += blank.pixelIndex(x, y);
    EXPECT_EQ(ink, 0);
}
