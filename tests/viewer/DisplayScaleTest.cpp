#include "DisplayScale.h"

#include <gtest/gtest.h>

namespace billscan::test {

TEST(DisplayScaleTest, ReducesToTheTargetAveragingAreas)
{
    // Bilevel: left half black stripes one pixel wide (half the area), right
    // half white. Thin strokes must become mid grey, not vanish.
    QImage mono(400, 300, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; x += 2)
            mono.setPixel(x, y, 1);
    const QImage grey = ReduceForDisplay(mono, {100, 75});
    ASSERT_EQ(grey.size(), QSize(100, 75));
    EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_NEAR(qGray(grey.pixel(20, 30)), 127, 8);
    EXPECT_EQ(qGray(grey.pixel(80, 30)), 255);

    // Colour, with a factor that is not whole (3.3) and an edge block.
    QImage colour(331, 100, QImage::Format_RGB888);
    colour.fill(QColor(10, 200, 90));
    const QImage small = ReduceForDisplay(colour, {100, 30});
    ASSERT_EQ(small.size(), QSize(100, 30));
    const QColor c = small.pixelColor(99, 29);
    EXPECT_NEAR(c.red(), 10, 2);
    EXPECT_NEAR(c.green(), 200, 2);
    EXPECT_NEAR(c.blue(), 90, 2);

    EXPECT_TRUE(ReduceForDisplay(QImage(), {10, 10}).isNull());
    EXPECT_TRUE(ReduceForDisplay(colour, {0, 10}).isNull());
}

} // namespace billscan::test
