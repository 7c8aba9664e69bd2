#pragma once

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

enum class ExportStatus {
    Completed,     // every bill exported ("导出单据完成！" shown)
    NoFolder,      // empty export folder: nothing done
    JpgRefused,    // JPG while two pages per bill are set
    BillFailed,    // a conversion failed; the message names the bill
    Refused,       // the export folder is the batch folder: nothing touched
    Cancelled,     // stopped between two bills on request; no message
    Error,         // an error in the command itself (logged and shown, lists not rebuilt)
};

struct ExportResult {
    ExportStatus status = ExportStatus::Completed;
    QString failedBill;
    int exported = 0;
    bool rebuildLists() const { return status == ExportStatus::Completed; }
};

// Exports the recognised bills (the rows of the recognised list, in list
// order; walked from the last to the first) from batchFolder into the export
// folder. Each bill file leaves the batch only after its target is complete
// and on disk. Messages go to the current prompter.
ExportResult ExportBills(const std::vector<QString>& billNumbers, const QString& batchFolder,
                         const ExportOptions& options);

QString ExportExtension(OutputType type);

} // namespace billscan
