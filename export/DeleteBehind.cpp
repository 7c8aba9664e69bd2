/*
 * One worker thread takes bills off a mutex-guarded queue in order, while callers only append and
 * return. A single condition variable serves both directions: new work or quit wakes the worker,
 * and its going idle wakes finish().
 */
#include "DeleteBehind.h"

#include "FileOps.h"
#include "PreparedPages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace billscan {

struct DeleteBehind::State {
    struct Leaving {
        QString bill;
        std::vector<QString> keys;
    };

    PreparedPages prepared;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Leaving> queue;
    // Set from the pop until the bill's removal and forgetting are over, since an empty queue
    // alone does not mean the work is done.
    bool busy = false;
    bool quit = false;
    std::thread worker;

    explicit State(const QString& batchFolder) : prepared(batchFolder) {}

    void run()
    {
        for (;;) {
            Leaving next;
            {
                std::unique_lock lock(mutex);
                busy = false;
                changed.notify_all();
                changed.wait(lock, [&] { return quit || !queue.empty(); });
                // Quit does not cut the queue short: with two bills still queued at destruction,
                // both are taken before this returns.
                if (queue.empty())
                    return;   // quit, with nothing left
                next = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            // Runs without the mutex, so remove() need not wait for the disk.
            RemoveFile(next.bill);
            prepared.forget(next.keys);
        }
    }
};

DeleteBehind::DeleteBehind(QString batchFolder) : state_(std::make_unique<State>(batchFolder))
{
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

DeleteBehind::~DeleteBehind()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
    state_->worker.join();
}

void DeleteBehind::remove(const QString& billFile, std::vector<QString> pageKeys)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back({billFile, std::move(pageKeys)});
    }
    state_->changed.notify_all();
}

void DeleteBehind::finish(const std::function<void()>& whileWaiting)
{
    std::unique_lock lock(state_->mutex);
    const auto done = [&] { return state_->queue.empty() && !state_->busy; };
    while (!state_->changed.wait_for(lock, std::chrono::milliseconds(100), done)) {
        if (whileWaiting) {
            // Unlocked, the worker can take its next bill and the callback may call remove()
            // without deadlock.
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
}

} // namespace billscan
