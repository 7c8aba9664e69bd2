#pragma once

#include "ImageControl.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace billscan {

// What the page handler works with during a scan run. The window fills it
// in; tests fill it with their own readers.
struct ScanContext {
    ImageControl* view = nullptr;     // ImgView's control: holds the page, writes the bill
    ImageControl* insert = nullptr;   // ImgInsert: the copy the barcode is read from
    // Puts a page into the viewer (and on screen), as the scanned image
    // handle does.
    std::function<void(PagePtr)> showPage;
    // Repaints the viewer after its control changed.
    std::function<void()> refreshView;
    // GetBarcodeValue with the search area; empty text when none was read.
    std::function<QString(ImageControl&)> readBarcode;
    // The two automatic clean-up steps, run when autoIO is set.
    std::function<void(ImageControl&)> cleanup;
    // Told of each bill file a page started, once the page is in it.
    std::function<void(const QString&)> billStored;
    QString batchFolder;
    bool autoIO = false;             // "自动图像处理" checked (greyed does not count)
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

// Where the run stands: pages per bill (1, else two) and the position of the
// next page (1: it starts a bill, 0: it is the back of the bill before).
struct ScanPosition {
    std::int16_t mPageNums = 1;
    std::int16_t mCurPage = 1;
};

// Handles one acquired page: shows it, cleans it up when asked, and either
// starts a bill with it (named by the barcode on it, else as a new
// unrecognised bill) or appends it to the bill of the page before. cancel is
// set to true when the page could not be stored (the run then ends) and to
// false when it was; an error in the handler itself is logged and leaves
// cancel and the position as they were.
//
// A read number becomes the bill's name only when it is a plain file name on
// every system; an unrecognised name never takes the name of a file there
// is; a bill file that a rescan replaces goes to the system's trash first.
void TwainPRO1_PostScan(ScanContext& context, ScanPosition& position, PagePtr page, bool& cancel);

// The path of a new unrecognised bill in batchFolder, named from when and
// gUnrecognizedSeq; the counter advances past every name already taken and
// wraps from 32767 to 0. Throws when all 32768 names of that second are taken.
QString NewUnrecognizedBill(const QString& batchFolder, const QDateTime& when);

} // namespace billscan
