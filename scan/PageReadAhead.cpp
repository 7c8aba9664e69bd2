#include "PageReadAhead.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <thread>

namespace billscan {

PageReadAhead::PageReadAhead(std::size_t bound) : bound_(std::max<std::size_t>(bound, 1)) {}

bool PageReadAhead::waitForRoom()
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return stop_ || queue_.size() < bound_; });
    return !stop_;
}

void PageReadAhead::push(PagePtr page)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(page));
    }
    wake();
}

void PageReadAhead::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
}

void PageReadAhead::wake()
{
    work_.notify_all();
    if (postWake_)
        postWake_();
}

PageReadAhead::Outcome PageReadAhead::run(const Producer& produce, const ScanSource::PageHandler& onPage,
                                          const std::function<void()>& interrupt,
                                          std::chrono::milliseconds patience)
{
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        stop_ = false;
        finished_ = false;
    }
    Outcome outcome;

    // The worker wakes the calling thread's event loop with a queued call;
    // both live until the worker has been joined, and Qt drops calls queued
    // for the waker once it is gone.
    const bool events = QCoreApplication::instance() != nullptr;
    std::optional<QEventLoop> loop;
    QObject waker;
    if (events) {
        loop.emplace();
        postWake_ = [&waker, &loop] { QMetaObject::invokeMethod(&waker, [&loop] { loop->quit(); }, Qt::QueuedConnection); };
    }

    std::exception_ptr producerError;
    std::thread worker([&] {
        try {
            produce(*this);
        } catch (...) {
            producerError = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake();
    });
    // Whatever happens here, the worker is stopped and joined before the
    // objects it uses go away.
    struct Joiner {
        PageReadAhead& self;
        std::thread& worker;
        ~Joiner()
        {
            self.requestStop();
            if (worker.joinable())
                worker.join();
            self.postWake_ = nullptr;
        }
    } joiner{*this, worker};

    bool ended = false;         // the handler wants no more pages
    bool loopUsable = events;   // false once the application is quitting
    for (;;) {
        PagePtr page;
        {
            std::unique_lock lock(mutex_);
            if (!ended && !queue_.empty()) {
                page = std::move(queue_.front());
                queue_.pop_front();
            } else if (finished_) {
                break;
            } else if (!loopUsable) {
                work_.wait(lock, [&] { return finished_ || (!ended && !queue_.empty()); });
                continue;
            }
        }
        if (page) {
            room_.notify_all();
            bool cancel = false;
            try {
                onPage(std::move(page), &cancel);
            } catch (...) {
                outcome.error = std::current_exception();
                cancel = true;
            }
            if (cancel && !ended) {
                ended = true;
                requestStop();
                if (interrupt && loopUsable)
                    QTimer::singleShot(patience, &waker, interrupt);
            }
            continue;
        }
        // A wake posted after the check above is still queued, so exec()
        // returns for it; exec() answers -1 at once while the application is
        // quitting, and then only the condition variable is left.
        if (loop->exec() == -1)
            loopUsable = false;
    }

    requestStop();
    worker.join();
    postWake_ = nullptr;
    std::lock_guard lock(mutex_);
    outcome.unhandled.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    if (!outcome.error)
        outcome.error = producerError;
    return outcome;
}

} // namespace billscan
