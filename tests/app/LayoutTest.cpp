#include "frmMainLayout.h"

#include <gtest/gtest.h>

namespace billscan::test {

TEST(LayoutTest, DesignWidthGivesDesignRows)
{
    MainLayout l;
    // A window whose width gives frameSave its design width of 6855.
    ArrangeMain(l, 10320 + 6855 + 100, 9000);
    EXPECT_EQ(l.frameSave.width, 6855);
    EXPECT_EQ(l.txtSaveFolder.width, 6855 - 120 - 855 - 1830 - 1095 - 220);
    EXPECT_EQ(l.btnSelectFolder.left, 120 + l.txtSaveFolder.width + 50);
    EXPECT_EQ(l.FrameOutput.left, l.btnSelectFolder.left + 855 + 50);
    EXPECT_EQ(l.btnCommit.left, l.FrameOutput.left + 1830 + 50);
    EXPECT_EQ(l.frameSave.width - (l.btnCommit.left + l.btnCommit.width), 70);
}

TEST(LayoutTest, StretchesToTheWindowAndListsFollowTheView)
{
    MainLayout l;
    ArrangeMain(l, 28800, 16000);
    EXPECT_EQ(l.picMain.width, 28800 - 3240 - 100);
    EXPECT_EQ(l.picMain.height, 16000 - 120 - 1215 - 375 - 100);
    EXPECT_EQ(l.tabMain.height, l.picMain.height - 10);
    EXPECT_EQ(l.tlPage.width, l.picMain.width - 2);
    EXPECT_EQ(l.ImgView.width, l.picMain.width - 50);
    EXPECT_EQ(l.ImgView.height, l.picMain.height - 480 - 50);
    EXPECT_EQ(l.lsvBill0.height, l.ImgView.height);
    EXPECT_EQ(l.lsvBill1.height, l.ImgView.height);
    EXPECT_EQ(l.tlPage.left, 3960);
}

TEST(LayoutTest, NegativeSizesAreSkippedAndTheRestFollow)
{
    MainLayout l;
    ArrangeMain(l, 28800, 16000);
    const int wideText = l.txtSaveFolder.width;
    const int viewHeight = l.ImgView.height;
    // Narrow: the text box would go negative and keeps its last width; the
    // three controls to its right are placed after that width.
    ArrangeMain(l, 10320 + 3000 + 100, 16000);
    EXPECT_EQ(l.frameSave.width, 3000);
    EXPECT_EQ(l.txtSaveFolder.width, wideText);
    EXPECT_EQ(l.btnSelectFolder.left, 120 + wideText + 50);
    // Too low: the heights that would go negative stay.
    ArrangeMain(l, 28800, 500);
    EXPECT_EQ(l.ImgView.height, viewHeight);
    EXPECT_EQ(l.lsvBill0.height, viewHeight);
}

} // namespace billscan::test
