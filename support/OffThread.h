#pragma once

#include <QEventLoop>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace billscan {

// Lets other threads wake one thread that waits with its events running, so
// that a window keeps painting while a scanner or a file system is slow.
// Without an application object (or once it is quitting) the wait blocks on a
// condition variable instead. A wake that comes before wait() is not lost.
class EventWaiter {
public:
    EventWaiter();   // on the thread that will wait
    ~EventWaiter();
    EventWaiter(const EventWaiter&) = delete;
    EventWaiter& operator=(const EventWaiter&) = delete;

    // A wake-up any thread may call at any time, even after the waiter is
    // gone (it then does nothing).
    std::function<void()> waker() const;

    // Runs events (only those flags allow) until woken or timeout has
    // passed; true when woken. Not re-entrant for one waiter.
    bool wait(std::chrono::milliseconds timeout,
              QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs work on a thread of its own while the calling thread runs its events
// (only those flags allow, asked afresh each time it waits) and waits for it. Returns a ready future with the
// work's result or exception; an invalid future when giveUp() answered true
// first (it is asked whenever an event ran and at least every 100 ms). Work
// given up on goes on by itself to its end and its result is dropped: it must
// hold what it uses (values, shared pointers), never the caller's stack.
template <class T>
std::future<T> RunOffThread(std::function<T()> work, const std::function<bool()>& giveUp = {},
                            const std::function<QEventLoop::ProcessEventsFlags()>& flags = {})
{
    EventWaiter waiter;
    std::packaged_task<T()> task(std::move(work));
    std::future<T> result = task.get_future();
    std::thread([task = std::move(task), wake = waiter.waker()]() mutable {
        task();
        wake();
    }).detach();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (giveUp && giveUp())
            return {};
        waiter.wait(std::chrono::milliseconds(100), flags ? flags() : QEventLoop::AllEvents);
    }
    return result;
}

} // namespace billscan
