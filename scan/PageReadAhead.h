#pragma once

#include "Page.h"
#include "ScanSource.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace billscan {

// Runs a page producer (the reading of a scanner) on a thread of its own and
// hands its pages to a handler on the calling thread, one at a time and in
// order, while the calling thread runs its events so that the window keeps
// painting. The producer reads ahead of the handler by at most `bound`
// finished pages, so a fast scanner does not wait for each page to be
// handled, and memory stays bounded when handling is slower than scanning.
//
// When the handler sets *cancel (or throws), or stopRequested() answers true,
// the handler gets no more pages and the producer is asked to stop; it
// finishes the sheet it is reading and does not start another. The pages it
// had finished but the handler did not get are returned as
// Outcome::unhandled, in order: nothing read is dropped.
//
// The calling thread never waits for the producer without bound. A producer
// that shows no sign of life for Limits::noAnswer while the handler waits
// for a page ends the run (Outcome::noAnswer). A producer asked to stop that
// has not ended after Limits::patience gets `interrupt` called, on a thread
// of its own (it may block too); one that still has not ended after another
// patience is left behind (Outcome::abandoned): it goes on by itself, with
// what it holds, and whatever it still makes is dropped. So the producer and
// the interrupt must hold what they use (values, shared pointers), never the
// caller's stack.
class PageReadAhead {
public:
    struct Limits {
        std::chrono::milliseconds noAnswer = std::chrono::seconds(90);
        std::chrono::milliseconds patience = std::chrono::seconds(5);
    };

    // The producer's side, used on the producer's thread; it lives as long
    // as the producer does.
    class Feed {
    public:
        // Blocks until one more page fits; false once the run is to stop.
        // Call it before starting each sheet.
        bool waitForRoom();
        // Hands a finished page over.
        void push(PagePtr page);
        // Data came from the scanner: it is still answering.
        void alive();
        // The last page has been pushed; error, if any, is why the run
        // ended. What the producer does after this (ending the device's
        // run, which may block) is not waited for without bound.
        void end(std::exception_ptr error = nullptr);

    private:
        friend class PageReadAhead;
        explicit Feed(std::size_t bound) : bound_(bound) {}
        void requestStop();
        void touch();   // under mutex_

        const std::size_t bound_;
        std::mutex mutex_;
        std::condition_variable room_;
        std::deque<PagePtr> queue_;
        bool stop_ = false;
        bool finished_ = false;   // the producer has returned
        bool ended_ = false;      // ... or said it has made its last page
        std::exception_ptr error_;
        std::chrono::steady_clock::time_point lastSign_;
        std::function<void()> wake_;
    };
    using Producer = std::function<void(Feed&)>;

    struct Outcome {
        std::vector<PagePtr> unhandled;
        // The handler's exception, else the producer's (which comes after
        // every page it made has been handed over), else null.
        std::exception_ptr error;
        int handled = 0;          // pages the handler got
        bool stopped = false;     // stopRequested() ended the run
        bool noAnswer = false;    // the producer went quiet while a page was awaited
        bool abandoned = false;   // the producer did not end when asked and was left behind
    };

    explicit PageReadAhead(std::size_t bound, Limits limits);
    explicit PageReadAhead(std::size_t bound) : PageReadAhead(bound, Limits{}) {}
    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;

    // Calling thread; asks stopRequested, if given, whenever it waits.
    Outcome run(const Producer& produce, const ScanSource::PageHandler& onPage,
                const std::function<void()>& interrupt = {}, const std::function<bool()>& stopRequested = {});

private:
    const std::size_t bound_;
    const Limits limits_;
};

// How a run read by PageReadAhead ended, as an error for the operator: the
// outcome's own error, else one for a scanner that stopped answering or did
// not end when asked, naming it and the page; null for a run that ended well.
std::exception_ptr RunError(const PageReadAhead::Outcome& outcome, const QString& scanner);

} // namespace billscan
