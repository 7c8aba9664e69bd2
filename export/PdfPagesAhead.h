#pragma once

#include "Failure.h"

#include "OfdBillWriter.h"
#include "PageText.h"
#include "TempFiles.h"
#include "PdfWriter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace billscan {

// What the PDF export needs of a bill, made ready beside the calling thread
// while it writes the bill before: one thread opens each bill file once and
// reads its pages in order, G4 pages copied as stored; each other page is a
// job for the program's workers (WorkPool.h), which checks a G4 page's code,
// or hashes a JPEG page's content key and takes the stream prepared for it
// ahead (KeptPages, in the bill's batch folder) or requantises the page to
// the export's tables from one parse of its stream, and, when words are
// wanted, has the words of pages that have none kept read (by at most two
// engines at once). Other pages are decoded and encoded. A prepared stream
// gives the same bytes as requantising; one that is not fit to stand for its
// page is left.
//
// Nothing is logged or shown from this work: a failure travels as an item in
// the bill's place and the caller reports it when it reaches that bill, as
// if it had met it itself. At most kBillsAhead bills and kPagesAhead pages
// are held, so memory stays flat however long the bills and the batch. The
// destructor stops the work (after the pages in hand) and waits for it.
class PdfPagesAhead {
public:
    static constexpr int kBillsAhead = 2;
    static constexpr int kPagesAhead = 6;

    // One step of a bill: first Count (or CountFailed), then its pages in
    // order (Page, or PageFailed after which the bill has no more items).
    struct Item {
        enum class Kind { Count, CountFailed, Page, PageFailed };
        Kind kind = Kind::Count;
        int count = 0;          // Count
        int page = 0;           // Page, PageFailed: 1-based
        PdfImage image;         // Page
        std::optional<OfdImage> bilevel;   // Page of an OFD export, when bilevel
        std::optional<PageText> text;   // Page, when asked for: its words
        std::optional<Failure> failure;   // CountFailed, PageFailed: the error, as logged
    };

    // Starts preparing these bill files, in this order. With a batch folder
    // each page also carries its words, kept ones from that batch's results
    // or read then (seconds a page; the results are kept for the next time).
    // A page whose words cannot be read (no engine) fails with the reason.
    // For an OFD bilevel pages come as its images too, made by the job that
    // decodes their code anyway (to check it).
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
