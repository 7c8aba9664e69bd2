#pragma once

namespace billscan {

// A control's place in twips (1440 to the inch), relative to its container.
struct TwipRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The places of the controls that follow the window's size.
struct MainLayout {
    TwipRect FrameScan{120, 120, 10095, 1215};
    TwipRect frameSave{10320, 120, 6855, 1215};
    TwipRect txtSaveFolder{120, 240, 2775, 855};
    TwipRect btnSelectFolder{3240, 240, 855, 855};
    TwipRect FrameOutput{4200, 130, 1830, 985};   // two columns of two output types
    TwipRect btnCommit{5520, 240, 1095, 855};
    TwipRect chkSearchablePdf{1695, 0, 1500, 240};   // on the frame's top line, right of the folder box
    TwipRect tabMain{120, 1440, 3015, 6855};
    TwipRect lsvBill0{240, 1920, 2775, 6255};
    TwipRect lsvBill1{240, 1920, 2775, 6255};
    TwipRect picMain{3240, 1440, 12015, 6855};
    TwipRect FrameNewBillNo{0, -120, 3975, 615};
    TwipRect tlPage{3960, 0, 7980, 480};
    TwipRect ImgView{0, 480, 11980, 6350};
    int sBarMainHeight = 375;
};

// Stretches the layout to a window whose inner size is scaleWidth x
// scaleHeight twips (status bar included). An assignment that would make a
// width or height negative is skipped; the next one uses the values as they
// stand.
void ArrangeMain(MainLayout& l, int scaleWidth, int scaleHeight);

} // namespace billscan
