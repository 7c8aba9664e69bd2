#pragma once

#include "Page.h"
#include "ScanSource.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace billscan {

// Runs a page producer (the reading of a scanner) on a worker thread and
// hands its pages to a handler on the calling thread, one at a time and in
// order, while the calling thread waits in a local event loop so that the
// window keeps painting. The producer reads ahead of the handler by at most
// `bound` finished pages, so a fast scanner does not wait for each page to be
// handled, and memory stays bounded when handling is slower than scanning.
//
// When the handler sets *cancel (or throws), it gets no more pages and the
// producer is asked to stop; the producer finishes the sheet it is reading
// and does not start another. The pages it had finished but the handler did
// not get are returned as Outcome::unhandled, in order: nothing read is
// dropped.
class PageReadAhead {
public:
    using Producer = std::function<void(PageReadAhead&)>;

    struct Outcome {
        std::vector<PagePtr> unhandled;
        // The handler's exception, else the producer's (which comes after
        // every page it made has been handed over), else null.
        std::exception_ptr error;
    };

    explicit PageReadAhead(std::size_t bound);
    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;

    // Calling thread. `interrupt`, if given, is called on the calling thread
    // when the producer has not ended `patience` after it was asked to stop
    // (a device blocked waiting for paper), to break its blocking call.
    Outcome run(const Producer& produce, const ScanSource::PageHandler& onPage,
                const std::function<void()>& interrupt = {},
                std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Producer side. waitForRoom() blocks until one more page fits, and
    // answers false once the run is to stop; call it before starting each
    // sheet. push() hands a finished page over.
    bool waitForRoom();
    void push(PagePtr page);

private:
    void requestStop();
    void wake();

    const std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable room_;   // the producer waits here for room
    std::condition_variable work_;   // the calling thread waits here without an event loop
    std::deque<PagePtr> queue_;
    bool stop_ = false;
    bool finished_ = false;
    std::function<void()> postWake_;   // set for the length of run()
};

} // namespace billscan
