#pragma once

#include "TempFiles.h"
#include "PageText.h"
#include "PdfWriter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace billscan {

// What the PDF export needs of a bill, made ready by threads of its own while
// the calling thread writes, flushes and deletes the bill before it: one
// thread opens each bill file once and reads its pages in order, G4 pages
// copied as stored; two converters (both cores) hash a JPEG page's content
// key, take the stream prepared for it ahead (PreparedPages, in the bill's
// batch folder) or requantise the page to the export's tables from one parse
// of its stream and, when words are wanted, read the words of pages that
// have none kept.
// Other pages are decoded and encoded. A prepared stream gives the same
// bytes as requantising; one that is not fit to stand for its page is left.
// Without words, a bill whose whole PDF was made ahead (PreparedBills) is
// not read page by page: the converters check that PDF against the bill, a
// few bills ahead, and hand it over taken out of its store; what is not
// taken by the end goes back.
//
// Nothing is logged or shown from these threads: a failure travels as an
// item in the bill's place and the caller reports it when it reaches that
// bill, as if it had met it itself. At most kBillsAhead bills and kPagesAhead
// pages are held, so memory stays flat however long the bills and the batch.
// The destructor stops the threads (after the pages in hand) and joins them.
class PdfPagesAhead {
public:
    static constexpr int kBillsAhead = 2;
    static constexpr int kPagesAhead = 6;

    // One step of a bill: first Count (or CountFailed), then its pages in
    // order (Page, or PageFailed after which the bill has no more items);
    // or, for a bill whose whole PDF was made ahead, Prepared alone.
    struct Item {
        enum class Kind { Count, CountFailed, Page, PageFailed, Prepared };
        Kind kind = Kind::Count;
        std::unique_ptr<TakenFile> prepared;   // Prepared: the bill's PDF, checked
        int count = 0;          // Count
        int page = 0;           // Page, PageFailed: 1-based
        PdfImage image;         // Page
        PagePtr bilevel;        // Page of an OFD export, when bilevel: its pixels
        std::optional<PageText> text;   // Page, when asked for: its words
        QString description;    // CountFailed, PageFailed: the error, as logged
        int code = 0;           // PageFailed: ImagError
    };

    // Starts preparing these bill files, in this order. With a batch folder
    // each page also carries its words, kept ones from that batch's results
    // or read then (seconds a page; the results are kept for the next time).
    // A page whose words cannot be read (no engine) fails with the reason.
    // For an OFD the pixels of bilevel pages come too (decoded anyway, to
    // check their code), and no whole PDF made ahead is taken.
    enum class Target { Pdf, Ofd };
    explicit PdfPagesAhead(std::vector<QString> billFiles, const QString& textBatchFolder = {},
                           Target target = Target::Pdf);
    ~PdfPagesAhead();
    PdfPagesAhead(const PdfPagesAhead&) = delete;
    PdfPagesAhead& operator=(const PdfPagesAhead&) = delete;

    // The next item of bill `bill` (an index into billFiles), waiting for it.
    // Bills are asked for in order; what is left of earlier bills is dropped.
    // whileWaiting, when given, is called about ten times a second while the
    // item is not ready yet.
    Item next(int bill, const std::function<void()>& whileWaiting = {});

    // The content keys of bill `bill`'s pages, once all its items have been
    // given out, so that the export need not read the bill again to drop
    // what is kept of them; taken when words are wanted or the bill's batch
    // keeps something of its pages. Nothing when they were not taken.
    std::optional<std::vector<QString>> pageKeys(int bill) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
