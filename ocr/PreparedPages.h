#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace billscan {

// The images a PDF export gives a batch's JPEG pages, made while the batch
// waits for its export (a page's stream requantised to the export's tables
// takes tens of milliseconds of a core, copying it back a fraction of one),
// kept beside the bills as their words are: one file per page in a hidden
// folder of the batch folder, named by the page's content key
// (BillReader::pageKey). A bill renamed keeps them; a page turned or
// rescanned (other bytes) has none until it is prepared again.
//
// A file holds the stream exactly as the export would write it: the export
// takes it in place of requantising the page, and the PDF comes out the same
// byte for byte. It is written whole under a temporary name and renamed into
// place, the stream followed by a seal (XXH3-128 of the key and the stream);
// one that does not read back as a whole JPEG stream under the seal of its
// own key counts as none. So does a file sealed as earlier versions sealed
// them (SHA-256, twice as long): what comes before its last 16 bytes does not
// end as a JPEG stream ends, nor do those bytes seal it, and the background
// worker prepares the page again as it does a damaged file's. Which tables
// it has the caller checks
// (PdfWriter::image), so a file made for other tables is never taken.
//
// Safe to use from several threads and processes at once (the last of two
// writers of one key wins, and both wrote the same page's stream).
class PreparedPages {
public:
    // The hidden folder's name inside the batch folder.
    static QString folderName();

    explicit PreparedPages(const QString& batchFolder);

    const QString& folder() const { return folder_; }

    // The stream kept for a page; nothing when none is kept or what is kept
    // is not a whole JPEG stream.
    std::optional<QByteArray> lookup(const QString& key) const;
    // Whether a file is kept for the page, without reading it.
    bool contains(const QString& key) const;

    // Keeps a page's stream, replacing what was kept for it. Raises
    // FileError with the system's reason (a full disk, a read-only batch).
    void store(const QString& key, const QByteArray& stream) const;

    // Drops what is kept for these pages. Returns how many files went.
    int forget(const std::vector<QString>& keys) const;

    // Removes the temporary files of writers that were killed mid-write.
    int removeStaleTemps() const;

    // Drops every kept stream, and the folder: for a batch whose last bill
    // has left. Returns how many streams went.
    int removeAll() const;

    // The file a page's stream is kept in; empty for a string that is not a
    // content key.
    QString pagePath(const QString& key) const;

private:
    QString folder_;
};

// Prepares the JPEG pages of a bill that have nothing kept yet, as the PDF
// export writes them with jpegFactor for both tables, and keeps them in the
// bill's batch folder. The bill is open only while a page is read from it,
// never while the page is requantised (it may be renamed, turned or exported
// meanwhile, and an open file holds that up on Windows); a stream kept for a
// page the bill no longer holds once it is done is dropped again. A page that
// cannot be carried over (the export decodes it), or is coarse enough to go
// as it is stored, is passed over. Nothing is kept once the batch's disk runs
// low (the scan needs the room more than the export needs the time). stop is
// asked between pages. Returns how many pages were prepared.
//
// Throws ImagingError for a bill that cannot be read, FileError when a
// stream cannot be kept.
int PreparePdfPages(const QString& billPath, int jpegFactor, const std::function<bool()>& stop = {});

} // namespace billscan
