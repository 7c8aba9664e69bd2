#include "OffThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace billscan {

struct EventWaiter::State {
    std::mutex mutex;
    std::condition_variable woken;
    bool pending = false;          // a wake not yet taken by wait()
    QObject* receiver = nullptr;   // lives on the waiting thread; null once the waiter is gone
    QEventLoop* loop = nullptr;    // the loop wait() runs, while it runs
};

EventWaiter::EventWaiter() : state_(std::make_shared<State>())
{
    state_->receiver = new QObject;
}

EventWaiter::~EventWaiter()
{
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        std::swap(receiver, state_->receiver);
    }
    // Calls queued for it are dropped with it.
    delete receiver;
}

std::function<void()> EventWaiter::waker() const
{
    return [state = state_] {
        std::lock_guard lock(state->mutex);
        state->pending = true;
        state->woken.notify_all();
        if (state->receiver)
            QMetaObject::invokeMethod(
                state->receiver,
                [state] {
                    // On the waiting thread: only it sets or clears loop.
                    if (state->loop)
                        state->loop->quit();
                },
                Qt::QueuedConnection);
    };
}

bool EventWaiter::wait(std::chrono::milliseconds timeout, QEventLoop::ProcessEventsFlags flags)
{
    State& s = *state_;
    const bool events = QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown();
    {
        std::unique_lock lock(s.mutex);
        if (!events || s.pending) {
            s.woken.wait_for(lock, timeout, [&s] { return s.pending; });
            const bool woken = s.pending;
            s.pending = false;
            return woken;
        }
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    // A wake after the check above has queued its quit, which runs inside
    // exec() and finds the loop.
    s.loop = &loop;
    if (loop.exec(flags) == -1) {
        // The application is quitting: exec() does not run.
        s.loop = nullptr;
        std::unique_lock lock(s.mutex);
        s.woken.wait_for(lock, timeout, [&s] { return s.pending; });
    }
    s.loop = nullptr;
    std::lock_guard lock(s.mutex);
    const bool woken = s.pending;
    s.pending = false;
    return woken;
}

} // namespace billscan
