#include "CommitBehind.h"

#include "Batch.h"
#include "Files.h"
#include "TempFiles.h"
#include "WorkPool.h"

#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace billscan {

struct CommitBehind::State {
    struct Waiting {
        QString bill;
        QString billFile;
        QString target;
        std::unique_ptr<PendingFile> pdf;
        std::vector<QString> keys;
    };

    Batch batch;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Waiting> queue;
    std::vector<Finished> finished;
    std::optional<Failed> failed;
    bool busy = false;
    bool quit = false;
    std::thread worker;
    // Bills whose targets have their names leave the batch, with what was
    // made of their pages, on the program's workers: every removal waits for
    // the disk (on a file system that discards freed blocks, about as long as
    // writing the file took), and the disk takes several at once. Which of
    // them goes first does not matter: each one's target is complete under
    // its name.
    int removing = 0;

    explicit State(const QString& batchFolder) : batch(batchFolder) {}

    // Flushes and names the targets of a run of bills in order, then lets
    // the bills go. Returns how many were finished; on a failure the rest
    // of the run is not, and failure says why.
    size_t commit(std::vector<Waiting>& run, Outcome& failure)
    {
        // The disk writes them all while the first is waited for.
        for (Waiting& w : run)
            if (w.pdf)
                w.pdf->startFlush();
        size_t flushed = 0;
        try {
            for (; flushed < run.size(); ++flushed)
                if (run[flushed].pdf)
                    run[flushed].pdf->flush();
        } catch (const std::exception& e) {
            failure = AsFailure(e);
        }
        size_t named = 0;
        std::set<QString> folders;
        try {
            for (; named < flushed; ++named)
                if (Waiting& w = run[named]; w.pdf) {
                    w.pdf->commit(PendingFile::FolderSync::ByCaller);
                    folders.insert(QFileInfo(w.target).path());
                }
        } catch (const std::exception& e) {
            failure = AsFailure(e);
        }
        // The new names survive a power cut before any bill goes.
        for (const QString& folder : folders)
            SyncFolder(folder);
        for (size_t i = 0; i < named; ++i)
            remove(run[i].billFile, run[i].keys);
        return named;
    }

    void remove(const QString& billFile, const std::vector<QString>& keys)
    {
        {
            std::lock_guard lock(mutex);
            ++removing;
        }
        WorkPool::shared().post([this, billFile, keys] {
            batch.release(billFile, keys);
            std::lock_guard lock(mutex);
            --removing;
            changed.notify_all();
        });
    }

    void run()
    {
        for (;;) {
            std::vector<Waiting> run;
            {
                std::unique_lock lock(mutex);
                busy = false;
                changed.notify_all();
                changed.wait(lock, [&] { return quit || !queue.empty(); });
                if (queue.empty())
                    return;   // quit, with nothing left
                while (!queue.empty()) {
                    run.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
                busy = true;
                changed.notify_all();   // room for add()
            }
            Outcome failure;
            const size_t done = commit(run, failure);
            std::deque<Waiting> dropped;   // its files go once the lock is let go, as run's do
            std::lock_guard lock(mutex);
            for (size_t i = 0; i < done; ++i)
                finished.push_back({run[i].bill, run[i].target, std::move(run[i].keys)});
            if (done < run.size()) {
                failed = Failed{run[done].bill, failure.failure()};
                // What was given after the failed bill stays in the batch.
                dropped.swap(queue);
            }
        }
    }
};

CommitBehind::CommitBehind(QString batchFolder) : state_(std::make_unique<State>(batchFolder))
{
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

CommitBehind::~CommitBehind()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
    state_->worker.join();
    // Only now are the last bills given to be removed.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->removing == 0; });
}

void CommitBehind::add(const QString& bill, const QString& billFile, const QString& target,
                       std::unique_ptr<PendingFile> pdf, std::vector<QString> pageKeys,
                       const std::function<void()>& whileWaiting)
{
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    const auto room = [&] { return s.failed || int(s.queue.size()) < kMaxWaiting; };
    while (!s.changed.wait_for(lock, std::chrono::milliseconds(100), room)) {
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    if (s.failed)
        return;   // pdf's file goes with it
    s.queue.push_back({bill, billFile, target, std::move(pdf), std::move(pageKeys)});
    s.changed.notify_all();
}

std::vector<CommitBehind::Finished> CommitBehind::takeFinished()
{
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->finished, {});
}

std::optional<CommitBehind::Failed> CommitBehind::failure() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

void CommitBehind::finish(const std::function<void()>& whileWaiting)
{
    std::unique_lock lock(state_->mutex);
    const auto done = [&] {
        return state_->queue.empty() && !state_->busy && state_->removing == 0;
    };
    while (!state_->changed.wait_for(lock, std::chrono::milliseconds(100), done)) {
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
}

} // namespace billscan
