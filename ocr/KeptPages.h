#pragma once

#include "PageText.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace billscan {

// What is made of a batch's pages while the batch waits, kept beside its
// bills so that an export need not make it while the clerk waits: the words
// read off a page (what a searchable export lays over it), and the image a
// PDF export gives a JPEG page (its stream requantised to the export's
// tables: tens of milliseconds of a core to make, a fraction of one to copy
// back). One small file a page and kind, in hidden folders of the batch
// folder (".ocr" for words, ".pdfpages" for images), named by the page's
// content key (BillReader::pageKey): a bill renamed keeps what is kept for
// its pages, a page turned or rescanned (other bytes) has nothing until it
// is made again, and what is found always belongs to the page that has that
// key, whatever was killed when.
//
// Each file is written whole under a temporary name and renamed into place.
// What does not read back whole counts as nothing kept: words in another
// format or with a box off their page; an image that is not a whole JPEG
// stream under the seal of its own key (XXH3-128 of the key and the
// stream). An image holds the stream exactly as the export would write it,
// so the PDF comes out the same byte for byte; which tables it has the
// caller checks (PdfWriter::image), so one made for other tables is never
// taken. Nothing is read or written through a link.
//
// The folders are not bills: the batch listing takes regular files only,
// and a bill number cannot start with a dot. Safe to use from several
// threads and processes at once (the last of two writers of one key wins,
// and both wrote what the same page gives).
class KeptPages {
public:
    static QString wordsFolderName();
    static QString imagesFolderName();

    explicit KeptPages(const QString& batchFolder);

    const QString& wordsFolder() const { return words_; }
    const QString& imagesFolder() const { return images_; }

    // The words kept for a page; nothing when none are, or they cannot be read.
    std::optional<PageText> words(const QString& key) const;
    bool hasWords(const QString& key) const;
    // Keeps the words of a page, replacing what was kept. Raises Failure
    // with the system's reason (a full disk, a read-only batch).
    void keepWords(const QString& key, const PageText& text) const;

    // The image kept for a page; nothing when none is or it is not whole.
    std::optional<QByteArray> image(const QString& key) const;
    // Whether an image is kept for the page, without reading it.
    bool hasImage(const QString& key) const;
    // Keeps a page's image, replacing what was kept. Raises Failure.
    void keepImage(const QString& key, const QByteArray& stream) const;

    // Drops what is kept of these pages, of both kinds, and a folder left
    // empty. Returns how many files went.
    int forget(const std::vector<QString>& keys) const;
    // Removes the temporary files of writers that were killed mid-write.
    int removeStaleTemps() const;
    // Drops everything kept, and the folders when nothing else is in them (a
    // writer's temporary file in use keeps one): for a batch whose last bill
    // has left, by export or otherwise. Returns how many files went.
    int removeAll() const;
    // Drops what is kept of pages whose key is not in keysInUse, of both
    // kinds, when it was kept before `before` (what is kept from then on
    // belongs to a bill stored meanwhile). Returns how many files went.
    int removeAllBut(const QSet<QString>& keysInUse, const QDateTime& before) const;

    // The files a page's words and image are kept in; empty for a string
    // that is not a content key (so no key can name a file elsewhere).
    QString wordsPath(const QString& key) const;
    QString imagePath(const QString& key) const;

private:
    QString words_;
    QString images_;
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

// What is kept of a batch's pages follows the bills: a bill that leaves the
// batch takes it with it, a turned page loses what was kept of what it
// showed.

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
// Drops what is kept of pages no bill of batchFolder has now (bills removed
// behind the program's back, or a kill between a bill's removal and that of
// what was kept of it): for a batch as it is listed. Reads every page's key
// of every bill (a few milliseconds a bill), so it is for the background
// worker and the commands that go through the whole batch. Nothing goes
// when a bill left meanwhile, or stop (asked between bills) says so.
// Returns how many files went.
int ForgetPagesOfNoBill(const QString& batchFolder, const std::function<bool()>& stop = {});
// After a bill was changed in place (a page turned): drops what was kept for
// page contents it no longer has, given its KeptPageKeys from before.
void ForgetReplacedPages(const QString& billPath, const std::vector<QString>& keysBefore);

// Makes the images of a bill's JPEG pages that have none kept yet, as the
// PDF export writes them with jpegFactor for both tables, and keeps them.
// The bill is read a run of pages at a time and closed while they are
// requantised (it may be renamed, turned or exported meanwhile, and an open
// file holds that up on Windows); an image kept for a page the bill no
// longer holds once the run is done is dropped again. A page that cannot be
// carried over (the export decodes it), or is coarse enough to go as it is
// stored, is passed over. Nothing is kept once the batch's disk runs low
// (the scan needs the room more than the export needs the time). stop is
// asked between pages. Returns how many pages were prepared.
//
// Throws Failure: the imaging layer's (with its code) for a bill that
// cannot be read, one without a code when an image cannot be kept.
int PreparePdfPages(const QString& billPath, int jpegFactor, const std::function<bool()>& stop = {});

} // namespace billscan
