#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace billscan {

// The program's workers for work that can go side by side with the caller's
// (a page converted, a page coded, a bill file removed): as many threads as
// the machine has cores, two to four, started on first use and kept while
// the program runs, so that no piece of work starts a thread of its own.
// Jobs run in the order they were posted, each to its end; a job never waits
// for another job (with every worker taken, it would wait for ever), and it
// hands over what it makes itself. What a job throws is logged and dropped:
// a job that can fail keeps its failure where its caller looks.
//
// Work that must give way to the clerk's (the background work made ahead) is
// not for it: a thread whose priority was lowered cannot be raised again.
class WorkPool {
public:
    static WorkPool& shared();

    // The job holds what it uses: values, shared pointers, or an object that
    // waits for its end. Never the caller's stack, which may be gone before
    // it runs; a job whose end the caller waits for (a JobGroup's) may.
    void post(std::function<void()> job);
    int workers() const;

    // A job whose result the caller takes later (or waits for).
    template <typename F>
    auto run(F f) -> std::future<decltype(f())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        std::future<decltype(f())> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

private:
    WorkPool();
    ~WorkPool();
    struct State;
    std::unique_ptr<State> state_;
};

// Jobs posted to the pool that the caller waits for together: wait() returns
// once every job posted through the group has ended, and so does the
// destructor. Safe to post from the group's own jobs.
class JobGroup {
public:
    JobGroup() = default;
    ~JobGroup() { wait(); }
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    void post(std::function<void()> job);
    void wait();
    // Jobs posted and not ended.
    int pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    int pending_ = 0;
};

} // namespace billscan
