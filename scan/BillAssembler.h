#pragma once

#include "Failure.h"
#include "GetBarcodeValue.h"
#include "Page.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

namespace billscan {

// What a run assembles bills with; fixed for the length of a run.
struct AssemblyOptions {
    QString batchFolder;
    std::int16_t pagesPerBill = 1;   // 1, else two: front and back of each bill
    bool cleanup = false;            // "自动图像处理": the two clean-up steps on every page
    // "去除空白背面": with two pages a bill, a back page that is blank
    // (BlankPage.h) is not stored; it still counts as the bill's back.
    bool dropBlankBacks = false;
    OcrArea searchArea;              // where a bill's first page carries its barcode
    // Reads the number of a bill's first page; GetBarcodeValue over the search
    // area when not given.
    std::function<QString(const PagePtr&)> readNumber;
    // Names unrecognised bills; the system's clock when not given.
    std::function<QDateTime()> clock;
    // Shows each page as it is handled (the viewer), and null once it is
    // stored.
    std::function<void(PagePtr)> show;
};

// What became of one page.
struct PageOutcome {
    // DroppedBlank: a blank back left out on request; its bill keeps the
    // front only, and the run goes on as after a stored back.
    enum class Kind { StartedBill, Appended, DroppedBlank, NotStored };
    Kind kind = Kind::NotStored;
    int page = 0;       // its number in the run, from 1
    QString billFile;   // the bill it went into (or was meant for)
    Outcome saved;      // NotStored: the failure, in the operator's words
    bool turned = false;  // StartedBill: fed upside down, stored turned the right way up
    bool stored() const { return kind == Kind::StartedBill || kind == Kind::Appended; }
    // The page was meant to be stored and is not: it has to be scanned again.
    bool failed() const { return kind == Kind::NotStored; }
};

// A run's figures and how it ended, with the texts the operator is told.
struct RunSummary {
    int pages = 0;          // pages stored
    int bills = 0;          // bills started
    int unstored = 0;       // pages scanned but not stored: to be scanned again
    int droppedBlank = 0;   // blank backs left out on request (not to be scanned again)
    Outcome ended;          // why the run ended early; true when it ended as it should
    // The status bar's line once the run has ended: "扫描完成：10页，10张单据"
    // ("扫描没有完成，已保存：3页，3张单据" for one that ended early), and after
    // it "，已去除空白页 5 页" when blank backs were left out.
    QString statusText() const;
    // The message for a run that did not end as it should, else empty.
    QString messageText() const;
};

// Turns the pages of a scan run into bill files in the batch folder. A page
// that starts a bill is cleaned up when asked, searched for its barcode and
// written as a new bill file named by the number read, else as a new
// unrecognised bill; with two pages a bill the next page is appended to it as
// its back. A read number names the bill only when it is a plain file name on
// every system; an unrecognised name never takes the name of a file there
// is; a bill that a rescan replaces goes to the trash first.
//
// A page that cannot be stored is reported as NotStored with the reason (and
// the writer's log line); the run is to end there, since every later page
// would land in the wrong bill or be lost as well.
class BillAssembler {
public:
    explicit BillAssembler(AssemblyOptions options);

    // A run begins: its first page starts a bill.
    void startRun();
    PageOutcome add(PagePtr page);

    RunSummary& summary() { return summary_; }
    const RunSummary& summary() const { return summary_; }
    const AssemblyOptions& options() const { return options_; }

private:
    void store(PagePtr scanned, PageOutcome& outcome);
    // The bill file a page of that number starts; *earlier the bill it
    // replaces (a rescan), else empty.
    QString targetFor(const QString& number, QString* earlier);

    AssemblyOptions options_;
    QString billFile_;      // the bill a back page goes into
    QHash<QString, QString> billNames_;   // recognised bills: number case-folded → as stored
    bool nextStartsBill_ = true;
    int pageNumber_ = 0;
    RunSummary summary_;
};

// The path of a new unrecognised bill in batchFolder, named from when and
// gUnrecognizedSeq; the counter advances past every name already taken and
// wraps from 32767 to 0. Throws when all 32768 names of that second are taken.
QString NewUnrecognizedBill(const QString& batchFolder, const QDateTime& when);

} // namespace billscan
