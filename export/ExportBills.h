#pragma once

#include "Failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace billscan {

// Ofd, not among the window's first three, is kept as the settings' 3.
enum class OutputType { Pdf, Tif, Jpg, Ofd };

// What the export reads from the window (or the command line). The output
// type and the pages-per-bill option are asked anew for every bill.
struct ExportOptions {
    QString folderText;                          // as typed; trimmed here
    std::function<OutputType()> outputType;
    std::function<bool()> twoPagesPerBill;
    std::function<bool()> mediumCompression;     // JPEG scale 60 % instead of 50 %
    // PDFs and OFDs get an invisible text layer of the words on their pages,
    // and PDFs are written as PDF/A-2b; off, a PDF is exactly what it always
    // was.
    bool searchable = false;
    // Called before each bill (done so far, total, bill number) and once at
    // the end with done == total.
    std::function<void(int, int, const QString&)> progress;
    // Called about ten times a second while the export waits for a page's
    // words to be read (searchable only): the bill and its page.
    std::function<void(const QString&, int)> waiting;
    // Called with each target file once it is complete.
    std::function<void(const QString&)> written;
    // Asked before each bill: true stops the export there, quietly (the
    // window is closing). The bill in hand is always finished first.
    std::function<bool()> cancelled;
};

// The operations an export's failure names: the export folder refused
// (empty, the batch's own, one that cannot be made or written; its path the
// folder as typed), JPG while two pages per bill are set, one bill (its path
// the bill file; the message names the bill), and the command itself.
inline const QString kExportFolderStep = QStringLiteral("export folder");
inline const QString kExportJpgStep = QStringLiteral("export as JPG");
inline const QString kExportBillStep = QStringLiteral("export bill");
inline const QString kExportStep = QStringLiteral("export");

struct ExportResult {
    int exported = 0;
    // Stopped between two bills on request; no message.
    bool cancelled = false;
    // What ended the export, as the clerk was told (one of the steps
    // above); true when every bill was exported ("导出单据完成！" shown) or
    // it was stopped.
    Outcome outcome;
    bool completed() const { return outcome && !cancelled; }
    bool rebuildLists() const { return completed(); }
};

// Exports the recognised bills (the rows of the recognised list, in list
// order; walked from the last to the first) from batchFolder into the export
// folder. Each bill file leaves the batch only after its target is complete
// and on disk. Messages go to the current prompter.
ExportResult ExportBills(const std::vector<QString>& billNumbers, const QString& batchFolder,
                         const ExportOptions& options);

QString ExportExtension(OutputType type);

} // namespace billscan
