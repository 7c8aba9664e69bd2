#pragma once

#include "Failure.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace billscan {

// Does ahead, in the background, what an export would otherwise do while the
// clerk waits: makes the images a PDF export gives a bill's JPEG pages
// (KeptPages), and reads the words a searchable export lays over its
// pages (KeptPages).
// Bills are queued as they are stored during a scan, turned, and listed when
// a batch is opened. One worker thread at the lowest priority (it runs when
// the clerk's work leaves a core idle) goes through each queued bill: first
// its JPEG pages, which take a fraction of a second, then its
// words, which take seconds a page; what is kept already is passed over.
//
// A bill file is open only while one page is read from it, never while the
// page is worked on; a bill that vanishes, is replaced or is damaged is
// passed over. Nothing here blocks the caller for more than a lock. The
// destructor stops the page in hand (the engine asks often whether to go
// on) and joins the worker.
class BackgroundPages {
public:
    struct Options {
        // The JPEG factor the PDF export writes JPEG pages with; 0 prepares
        // none (the export makes another kind of file, or none is wanted).
        int pdfJpegFactor = 0;
        // Whether the words of the pages are read.
        bool readWords = false;
        // Told on the worker thread after each bill: the bill, how many of
        // its pages had their words read now, and what stopped it (true
        // when nothing did). A missing engine is told once, and no words are
        // read after it; pages are still prepared.
        std::function<void(const QString& bill, int pagesRead, const Outcome& done)> billDone;
        // Told on the worker thread when a page has been taken out of its
        // bill (the file closed again) and is about to be recognised.
        std::function<void(const QString& bill, int page)> pageTaken;
    };

    explicit BackgroundPages(Options options);
    ~BackgroundPages();
    BackgroundPages(const BackgroundPages&) = delete;
    BackgroundPages& operator=(const BackgroundPages&) = delete;

    // What this worker was started to do.
    const Options& options() const;

    // Queues bill files (what is kept goes into their own batch folder). A
    // bill already waiting is not queued twice.
    void add(const QString& billFile);
    void add(const std::vector<QString>& billFiles);
    // Once every bill queued so far has been gone through, drops what the
    // batch keeps of pages no bill of it has (ForgetPagesOfNoBill): for a
    // batch just listed. Once a batch for each worker.
    void forgetPagesOfNoBillWhenIdle(const QString& batchFolder);

    // Blocks until every queued bill has been gone through: for command-line
    // runs that end with the batch done, and for tests.
    void waitUntilIdle();

    // Pages recognised since the start (not those found kept).
    int pagesRecognised() const;
    // Pages prepared for the PDF export since the start (not those found
    // kept).
    int pagesPrepared() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
