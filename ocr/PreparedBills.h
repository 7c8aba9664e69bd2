#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace billscan {

class TakenFile;

// Whole PDFs made while a batch waits for its export, one a bill, exactly as
// a plain (not searchable) PDF export writes them: an export that finds one
// for a bill moves it into the export folder in one step instead of reading
// and writing the bill's pages. On the same disk that leaves the export
// nothing to write, nothing to flush but the names, and nothing kept to
// remove afterwards. They lie in the folder PreparedPages keeps its streams
// in, named after the bill file: "100001.tif.pdf" beside its seal
// "100001.tif.seal".
//
// The seal names the content key of the bill file the PDF was made from
// (billFileKey), the JPEG factor it was made with, and the PDF's length and
// XXH3-128. A PDF stands for a bill
// only while the bill file has that key and the PDF reads back whole under
// its seal: a bill turned, rescanned or damaged since, a PDF cut short or
// changed, a seal of another bill or another version, all count as nothing
// kept, and the export writes that bill as it always did. A bill renumbered
// takes its PDF with it.
//
// A PDF is written whole under a temporary name, flushed and renamed into
// place before its seal is written. Several threads and processes may
// prepare and take at once: an export takes a PDF out of the store
// (TakenFile) before it reads it, so what it checked is what it moves.
class PreparedBills {
public:
    explicit PreparedBills(const QString& batchFolder);

    const QString& folder() const { return folder_; }
    // Where the bill whose file is named `bill` ("100001.tif") has its PDF
    // and its seal.
    QString pdfPath(const QString& bill) const;
    QString sealPath(const QString& bill) const;

    // Whether a seal is kept for the bill, without reading anything.
    bool mayHold(const QString& bill) const;

    // The PDF kept for the bill file billPath as it is now, made with
    // jpegFactor, taken out of the store to be moved (or put back, going
    // unused); nothing when none is kept or what is kept does not stand for
    // the bill.
    std::unique_ptr<TakenFile> take(const QString& billPath, int jpegFactor) const;

    // Whether the PDF kept for the bill stands for the bill file whose
    // content key is billKey, made with jpegFactor, read back whole.
    bool holds(const QString& bill, const QString& billKey, int jpegFactor) const;

    // Keeps the PDF write(temp) writes with jpegFactor for the bill whose
    // file has the content key billKey, replacing what was kept for it.
    // Raises FileError (a full disk, a read-only batch) and what write
    // raises.
    void store(const QString& bill, const QString& billKey, int jpegFactor,
               const std::function<void(const QString& temp)>& write) const;

    // Drops what is kept for the bill, then the folder when that leaves it
    // empty.
    void forget(const QString& bill) const;

    // A bill file renamed from `from` to `to` (file names, as above): what
    // is kept for it follows, unless something is kept under the new name
    // already.
    void renumbered(const QString& from, const QString& to) const;

    // Drops every kept PDF and seal: for a batch whose last bill has left.
    // Returns how many PDFs went.
    int removeAll() const;

private:
    QString folder_;
};

// Makes the PDF a plain export writes for a bill, with jpegFactor for both
// tables of its grey and colour pages, and keeps it (PreparedBills), unless
// one is kept for the bill as it is. The bill is read a run of pages at a
// time and closed in between (it may be turned, renamed or exported
// meanwhile, and is never held open while pages are requantised); a PDF
// for a bill changed while it was read (even turned and back) is not kept,
// and one for a bill changed before it was kept is dropped again. Nothing is kept
// once the batch's disk runs low (the scan needs the room more than the
// export needs the time). stop is asked between pages. Returns how many
// pages the PDF kept now has; 0 when one was kept already or none was made.
//
// Throws ImagingError for a bill that cannot be read, FileError when the PDF
// cannot be kept.
int PrepareBillPdf(const QString& billPath, int jpegFactor, const std::function<bool()>& stop = {});

} // namespace billscan
