/*
 * Fits the main window's controls to its size in one pass: the save frame and its row from left to
 * right, then the picture area and what depends on it. Later lines read values set by earlier
 * ones, so the order matters.
 */
#include "frmMainLayout.h"

namespace billscan {

namespace {
void SetSize(int& field, int value)
{
    if (value >= 0)
        field = value;
}
} // namespace

void ArrangeMain(MainLayout& l, int sw, int sh)
{
    SetSize(l.frameSave.width, sw - l.frameSave.left - 100);
    // 220 is the three gaps of 50 plus 70 to spare: with the default layout and sw 20000 the frame
    // is 9580 wide, the box 6075, and btnCommit ends at 9510.
    SetSize(l.txtSaveFolder.width, l.frameSave.width - l.txtSaveFolder.left - l.btnSelectFolder.width
                                       - l.FrameOutput.width - l.btnCommit.width - 220);
    l.btnSelectFolder.left = l.txtSaveFolder.left + l.txtSaveFolder.width + 50;
    l.chkSearchablePdf.left = l.btnSelectFolder.left - 50 - l.chkSearchablePdf.width;
    l.FrameOutput.left = l.btnSelectFolder.left + l.btnSelectFolder.width + 50;
    l.btnCommit.left = l.FrameOutput.left + l.FrameOutput.width + 50;
    SetSize(l.picMain.width, sw - l.picMain.left - 100);
    SetSize(l.picMain.height, sh - l.FrameScan.top - l.FrameScan.height - l.sBarMainHeight - 100);
    SetSize(l.tabMain.height, l.picMain.height - 10);
    SetSize(l.tlPage.width, l.picMain.width - l.FrameNewBillNo.left - 2);
    SetSize(l.ImgView.width, l.picMain.width - 50);
    SetSize(l.ImgView.height, l.picMain.height - l.tlPage.height - 50);
    SetSize(l.lsvBill0.height, l.ImgView.height);
    SetSize(l.lsvBill1.height, l.ImgView.height);
}

} // namespace billscan
