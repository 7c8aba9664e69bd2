#include "WorkPool.h"

#include "WriteLog.h"

#include <QThread>

#include <algorithm>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

namespace billscan {

namespace {

// Runs a job, logging what it throws: a job that can fail keeps its failure
// where its caller looks, so what escapes is a fault to be seen in the log.
void RunLogged(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("WorkPool-Err:") + QString::fromLocal8Bit(e.what()), QStringLiteral("billscan"));
    } catch (...) {
        WriteLog(QStringLiteral("WorkPool-Err: a job failed"), QStringLiteral("billscan"));
    }
}

} // namespace

struct WorkPool::State {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    bool quit = false;

    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                posted.wait(lock, [&] { return quit || !jobs.empty(); });
                if (jobs.empty())
                    return;   // quit, with nothing left
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            RunLogged(job);
        }
    }
};

WorkPool& WorkPool::shared()
{
    static WorkPool pool;
    return pool;
}

WorkPool::WorkPool() : state_(std::make_unique<State>())
{
    // At most four: beyond that the export's pages fought over fresh memory
    // (page faults) and a mostly bilevel batch took longer (0.22 s with two
    // or three workers, 0.24 with four, 0.28 with eight; a mixed one 1.21,
    // 1.04, 0.90 and 0.91 s).
    const int count = std::clamp(QThread::idealThreadCount(), 2, 4);
    for (int i = 0; i < count; ++i)
        state_->threads.emplace_back([s = state_.get()] { s->work(); });
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->posted.notify_all();
    for (std::thread& t : state_->threads)
        t.join();
}

void WorkPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->posted.notify_one();
}

int WorkPool::workers() const
{
    return int(state_->threads.size());
}

void JobGroup::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    WorkPool::shared().post([this, job = std::move(job)] {
        RunLogged(job);   // logged before the group hears the job ended
        std::lock_guard lock(mutex_);
        if (--pending_ == 0)
            ended_.notify_all();
    });
}

void JobGroup::wait()
{
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return pending_ == 0; });
}

int JobGroup::pending() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

} // namespace billscan
