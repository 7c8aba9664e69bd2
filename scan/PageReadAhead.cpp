/*
 * Moves pages from a producer thread to a handler on the calling thread through a Feed that both
 * share. The producer calls waitForRoom, then push, for each sheet, and end after the last; run
 * takes pages off the queue and keeps watch on the time limits. Feed's mutex guards the queue, the
 * flags and the time of the last sign of life. The Feed is held by shared pointer, so a producer
 * left behind can go on using it after run has returned.
 */
#include "PageReadAhead.h"

#include "OffThread.h"

#include <algorithm>
#include <thread>

namespace billscan {

namespace {
using Clock = std::chrono::steady_clock;
}

bool PageReadAhead::Feed::waitForRoom()
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return stop_ || queue_.size() < bound_; });
    // Time spent blocked on a slow handler is not the scanner's silence, so the clock restarts
    // here.
    touch();
    return !stop_;
}

// Does not check the bound itself: a producer that pushes two pages after one waitForRoom can
// exceed it by one.
void PageReadAhead::Feed::push(PagePtr page)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(page));
        touch();
        // Copied under the lock because run clears wake_ when it leaves, and called after
        // unlocking so that the woken thread can take the mutex at once.
        wake = wake_;
    }
    if (wake)
        wake();
}

void PageReadAhead::Feed::alive()
{
    std::lock_guard lock(mutex_);
    touch();
}

void PageReadAhead::Feed::end(std::exception_ptr error)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        // end may be called twice, by the producer and again by the thread function in run; the
        // first error that is not null stays.
        if (!error_)
            error_ = error;
        wake = wake_;
    }
    if (wake)
        wake();
}

void PageReadAhead::Feed::touch()
{
    lastSign_ = Clock::now();
}

void PageReadAhead::Feed::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
}

PageReadAhead::PageReadAhead(std::size_t bound, Limits limits)
    : bound_(std::max<std::size_t>(bound, 1)), limits_(limits)
{
}

PageReadAhead::Outcome PageReadAhead::run(const Producer& produce, const ScanSource::PageHandler& onPage,
                                          const std::function<void()>& interrupt,
                                          const std::function<bool()>& stopRequested)
{
    // Shared with the producer's thread, which may outlive this call.
    auto feed = std::shared_ptr<Feed>(new Feed(bound_));
    EventWaiter waiter;
    feed->wake_ = waiter.waker();
    // Set before the thread starts; a default time point could look like a silence longer than
    // noAnswer on the first pass.
    feed->lastSign_ = Clock::now();
    std::thread([feed, produce = Producer(produce)]() mutable {
        std::exception_ptr error;
        try {
            produce(*feed);
        } catch (...) {
            error = std::current_exception();
        }
        // What the producer holds (a device) is let go before the run hears
        // it has ended, so that the caller may close or reopen it.
        produce = nullptr;
        {
            std::lock_guard lock(feed->mutex_);
            feed->finished_ = true;
        }
        feed->end(error);
    }).detach();

    Outcome outcome;
    bool ended = false;   // the handler gets no more pages
    bool interrupted = false;
    Clock::time_point endedAt;
    const auto end = [&] {
        ended = true;
        endedAt = Clock::now();
        feed->requestStop();
    };
    for (;;) {
        PagePtr page;
        bool finished = false, producerEnded = false;
        Clock::time_point lastSign;
        {
            std::lock_guard lock(feed->mutex_);
            // Once the run has ended, pages stay in the queue, to be returned as unhandled below.
            if (!ended && !feed->queue_.empty()) {
                page = std::move(feed->queue_.front());
                feed->queue_.pop_front();
            }
            finished = feed->finished_;
            producerEnded = feed->ended_;
            lastSign = feed->lastSign_;
        }
        if (page) {
            feed->room_.notify_all();
            ++outcome.handled;
            bool cancel = false;
            try {
                onPage(std::move(page), &cancel);
            } catch (...) {
                outcome.error = std::current_exception();
                cancel = true;
            }
            // The scanner's time starts again when the next page is awaited.
            feed->alive();
            // Not asked when the handler cancelled, so stopped stays false for a run the handler
            // ended.
            if (!cancel && stopRequested && stopRequested()) {
                outcome.stopped = true;
                cancel = true;
            }
            if (cancel)
                end();
            continue;
        }
        // Reached only when no page was taken, so a producer that has returned does not cut off
        // pages still queued for the handler.
        if (finished)
            break;
        const Clock::time_point now = Clock::now();
        if (!ended && producerEnded) {
            // Every page is in; its device's run is being ended.
            end();
        } else if (!ended && stopRequested && stopRequested()) {
            outcome.stopped = true;
            end();
        } else if (!ended && now - lastSign >= limits_.noAnswer) {
            outcome.noAnswer = true;
            // From end() on, patience is counted: with the default limits the interrupt comes
            // about 5 seconds later and the run gives up at about 10.
            end();
        } else if (ended && !interrupted && now - endedAt >= limits_.patience) {
            // A device blocked waiting for paper or data: break its call,
            // where the call to break it may block as well.
            interrupted = true;
            if (interrupt)
                std::thread(interrupt).detach();
        } else if (ended && now - endedAt >= 2 * limits_.patience) {
            outcome.abandoned = true;
            break;
        }
        // The short limit gets the deadlines and stopRequested looked at even when the producer
        // gives no wake-up.
        waiter.wait(std::chrono::milliseconds(100));
    }

    std::lock_guard lock(feed->mutex_);
    // The waiter lives on this stack while the Feed may live on, so its waker is dropped; stop_
    // turns away a producer that still asks for room.
    feed->wake_ = nullptr;
    feed->stop_ = true;
    feed->room_.notify_all();
    outcome.unhandled.assign(std::make_move_iterator(feed->queue_.begin()), std::make_move_iterator(feed->queue_.end()));
    feed->queue_.clear();
    if (!outcome.error)
        outcome.error = feed->error_;
    return outcome;
}

std::exception_ptr RunError(const PageReadAhead::Outcome& outcome, const QString& scanner)
{
    if (outcome.error)
        return outcome.error;
    // The page being waited for: with 3 handled and 2 unhandled it is page 6.
    const int page = outcome.handled + int(outcome.unhandled.size()) + 1;
    // Tested before abandoned, since a scanner that went quiet may also have been left behind; the
    // silence came first. A run that was merely stopped gives null.
    if (outcome.noAnswer)
        return std::make_exception_ptr(
            ScanError(QStringLiteral("扫描仪“%1”在第%2页没有应答，扫描已停止").arg(scanner).arg(page)));
    if (outcome.abandoned)
        return std::make_exception_ptr(
            ScanError(QStringLiteral("扫描仪“%1”在第%2页没有按要求停止，请检查扫描仪后重新扫描").arg(scanner).arg(page)));
    return nullptr;
}

} // namespace billscan
