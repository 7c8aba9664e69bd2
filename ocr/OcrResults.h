#pragma once

#include "PageText.h"

#include <QString>

#include <optional>
#include <map>
#include <vector>

namespace billscan {

// The words read off a batch's pages, kept beside its bills: one small file
// per page in a hidden folder of the batch folder, named by the page's
// content key (BillReader::pageKey). A bill renamed keeps its results, a
// page turned or rescanned (other bytes) has none until it is read again.
//
// Each file is written whole under a temporary name and renamed into place,
// and a key names one page content only, so a result found always belongs
// to the page that has that key, whatever was killed when. A file that does
// not read back whole (damaged, another format) counts as no result.
//
// The folder is not a bill: the batch listing takes regular files only, and
// a bill number cannot start with a dot. Safe to use from several threads
// and processes at once (the last of two writers of one key wins, and both
// wrote the same page's words).
class OcrResults {
public:
    // The hidden folder's name inside the batch folder.
    static QString folderName();

    explicit OcrResults(const QString& batchFolder);

    const QString& folder() const { return folder_; }

    // The words kept for a page; nothing when none are kept, or what is kept
    // cannot be read (damaged, another format, a box off its page).
    std::optional<PageText> lookup(const QString& key) const;
    bool contains(const QString& key) const;

    // Keeps the words of a page, replacing what was kept for it. Raises
    // FileError with the system's reason (a full disk, a read-only batch).
    void store(const QString& key, const PageText& text) const;

    // Drops the results of these pages. Returns how many were dropped.
    int forget(const std::vector<QString>& keys) const;

    // Removes the temporary files of writers that were killed mid-write.
    int removeStaleTemps() const;

    // Drops every result, and the folder when nothing else is in it (a
    // writer's temporary file in use keeps it): for a batch whose last bill
    // has left, by export or otherwise. Returns how many results went.
    int removeAll() const;

    // The file a page's words are kept in; empty for a string that is not a
    // content key (so no key can name a file elsewhere).
    QString resultPath(const QString& key) const;

private:
    QString folder_;
};

// The content keys of a bill file's pages, read from their stored bytes;
// the keys read before a page failed to read (none for a file that is not a
// bill).
std::vector<QString> BillPageKeys(const QString& billPath);
// Whether page (1-based) of a bill file still has the content key: false
// once the bill is gone, shorter, damaged or its page changed. What a worker
// kept for a page while the page was being worked on is dropped again when
// this says no: the command that changed the bill meanwhile dropped what was
// kept before it.
bool BillStillHolds(const QString& billPath, int page, const QString& key);
// The same for several pages (page -> key) in one read of the bill: the
// keys whose page no longer holds them (all, when the bill cannot be read).
std::vector<QString> KeysNoLongerHeld(const QString& billPath, const std::map<int, QString>& pageKeys);

// What is kept of a batch's pages (their words, OcrResults; their prepared
// PDF images, PreparedPages) follows the bills: a bill that leaves the batch
// takes it with it, a turned page loses what was kept of what it showed. So
// does the PDF prepared for a whole bill (PreparedBills).

// BillPageKeys of a bill about to leave its batch folder, or to be changed
// in place, for the two below; none, without reading the bill, when its
// batch keeps nothing of its pages.
std::vector<QString> KeptPageKeys(const QString& billPath);
// Drops what was kept of the pages of a bill that is leaving its batch
// folder, given the keys taken (KeptPageKeys) while it was still there.
void ForgetBillPages(const QString& billPath, const std::vector<QString>& keys);
// The same for the pages of bills that have left batchFolder, their keys
// gathered (an export drops them once it ends: another bill it exports may
// have a page of the same content).
void ForgetBatchPages(const QString& batchFolder, const std::vector<QString>& keys);
// Drops everything kept of batchFolder's pages, whichever bills they were
// of: for a batch whose last bill has left (an export that took them all
// also takes what was kept of bills removed behind the program's back).
void ForgetAllPages(const QString& batchFolder);
// After a bill was changed in place (a page turned): drops what was kept for
// page contents it no longer has, given its KeptPageKeys from before.
void ForgetReplacedPages(const QString& billPath, const std::vector<QString>& keysBefore);

} // namespace billscan
