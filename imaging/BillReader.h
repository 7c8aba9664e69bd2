#pragma once

#include "ImagingError.h"
#include "Page.h"
#include "PageKey.h"
#include "StoredPage.h"

#include <QString>

#include <memory>
#include <optional>

namespace billscan {

// Reads the pages of one bill file in order through one open file: a bill of
// N pages costs one open and N directory reads, where asking for page k of the
// file anew walks k directories each time. Gives each page as stored (what a
// PDF can carry over) and its pixels only when asked.
//
// A bill file is normally a TIFF; a JPEG, PNG or BMP under a bill's name is
// one page that is always decoded. Not for use from two threads at once.
class BillReader {
public:
    // Opens the file and counts its pages. Throws ImagingError: no such
    // file, not an image, a damaged chain of pages, no pages.
    explicit BillReader(const QString& path);
    ~BillReader();
    BillReader(BillReader&&) noexcept;
    BillReader& operator=(BillReader&&) noexcept;

    const QString& path() const;
    int pageCount() const;

    // Makes page `page` (1-based, not before the current one) current and
    // checks the size it claims against the data the file has. Throws
    // ImagingError (kImagNoSuchPage, kImagCorrupt).
    void seek(int page);
    int page() const;

    // The current page as stored, when a PDF can take it as it is (see
    // readStoredTiffPage); nothing when it must be decoded.
    std::optional<StoredPage> stored() const;
    // The current page's pixels. Throws ImagingError.
    PagePtr decode() const;
    // Decodes the current page and drops its pixels: a page that goes on as
    // it is stored (a G4 page into a PDF, a bill copied whole) is known to
    // decode to its height first. Throws ImagingError as decode() does.
    void checkDecodes() const;
    // Where the current page's directory lies in a TIFF file (0 for a file
    // of another kind), for checking the page elsewhere
    // (checkTiffPageDecodesAt in TiffReader.h).
    quint64 directoryOffset() const;
    // The current page's content key (PageKey.h), from its stored bytes
    // alone. Throws ImagingError.
    QString pageKey() const;

    // stored() and pageKey() from one read of the page's data. The key is
    // hashed when asked for (PendingPageKey::key), by whichever thread has
    // the time: a colour page's bytes take a while. Throws ImagingError as
    // the two do.
    struct StoredAndKey {
        std::optional<StoredPage> stored;
        PendingPageKey key;
    };
    StoredAndKey storedAndKey() const;

    // Opens the bill and checks that every page decodes: what a bill that
    // leaves the batch whole must pass. Throws ImagingError naming the page.
    static void checkWhole(const QString& path);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Page `page` (1-based) of a bill file, or of any image file, read on its
// own: the file is opened for that page alone and its pages are not counted,
// so a page before a break in the chain of pages still shows. For whoever
// wants one page (the viewer, a file imported as if scanned). Throws
// ImagingError only: a lack of memory, or any other failure, is kImagCorrupt
// naming the file.
PagePtr readBillPage(const QString& path, int page);

} // namespace billscan
