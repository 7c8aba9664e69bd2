/*
 * One worker thread walks the queued files page by page and leaves finished pages in a map, from
 * which the writer collects them through take(). One mutex guards the jobs, the map, the
 * generation and the quit flag, and one condition variable serves the waits of both sides. Neither
 * side holds the mutex while it reads a file or requantises. A Running entry belongs to the
 * worker, a Claimed one to the writer, and each removes or replaces its own.
 */
#include "RequantizeAhead.h"

#include "JpegTranscode.h"
#include "TiffReader.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace billscan {

namespace {

// A few colour pages: enough to keep the second core busy, little enough to
// leave memory flat in the length of the batch.
constexpr size_t kMaxHeld = 6;

// The path is compared as text, so take() must give the same spelling and the same factors as
// schedule() to find a page.
struct Key {
    QString path;
    int page;
    int factorOne;
    int factorTwo;
    bool operator<(const Key& o) const
    {
        return std::tie(path, page, factorOne, factorTwo) < std::tie(o.path, o.page, o.factorOne, o.factorTwo);
    }
};

// Failed is never stored in the map: run() erases the entry instead, so take() finds the page
// missing and computes it.
enum class Stage { Claimed, Running, Done, Failed };

// A default entry is Running, which run() relies on when it marks a page with Entry{}. The input
// is kept to be compared with the writer's bytes.
struct Entry {
    Stage stage = Stage::Running;
    QByteArray input;
    QByteArray output;
};

struct Job {
    QString path;
    int factorOne;
    int factorTwo;
};

} // namespace

struct RequantizeAhead::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::map<Key, Entry> entries;
    unsigned generation = 0;   // raised by clear(): work of an older one is dropped
    unsigned jpegSeen = 0;
    bool quit = false;
    std::thread worker;

    // Counts finished pages, not the one in progress; call it with the mutex locked. The single
    // worker starts a page when at most five are held, so there are never more than six.
    size_t held() const
    {
        size_t n = 0;
        for (const auto& [key, entry] : entries)
            n += entry.stage == Stage::Done ? 1 : 0;
        return n;
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return quit || !jobs.empty(); });
            if (quit)
                return;
            const Job job = jobs.front();
            jobs.pop_front();
            // Read under the same lock as the pop, so a clear() from here on shows as a changed
            // number.
            const unsigned gen = generation;
            lock.unlock();
            int pages = 0;
            try {
                pages = tiffPageCount(job.path);
            } catch (const std::exception&) {
                pages = 0;   // the export itself reports it
            }
            lock.lock();
            for (int page = 1; page <= pages && gen == generation && !quit; ++page) {
                const Key key{job.path, page, job.factorOne, job.factorTwo};
                // Ends on shutdown, on clear(), or when take() has removed a finished page. In the
                // first two cases the continue below leads to the loop test, which ends the job.
                changed.wait(lock, [&] { return quit || gen != generation || held() < kMaxHeld; });
                if (quit || gen != generation || entries.count(key))
                    continue;   // claimed by the writer, or dropped
                entries[key] = Entry{};
                lock.unlock();
                Entry done;
                try {
                    const std::optional<StoredPage> stored = readStoredTiffPage(job.path, page);
                    // Every second JPEG page only: the writer does the others
                    // itself meanwhile, so both cores requantise at once (a
                    // worker doing them all stays one page ahead of a writer
                    // that waits for each).
                    const bool jpeg = stored && stored->coding == StoredPage::Coding::Jpeg;
                    // The counter runs on from file to file: 0 is done ahead, 1 is left to the
                    // writer, 2 is done ahead. It needs no lock because the worker alone touches
                    // it.
                    if (jpeg && jpegSeen++ % 2 == 1) {
                        done.stage = Stage::Failed;
                    } else if (jpeg) {
                        done.input = stored->data;
                        done.output = requantizeJpeg(stored->data, job.factorOne, job.factorTwo);
                        done.stage = Stage::Done;
                    } else {
                        done.stage = Stage::Failed;   // nothing to do ahead for this page
                    }
                } catch (const std::exception&) {
                    done.stage = Stage::Failed;
                }
                lock.lock();
                // Looked up again because the map was open to other threads meanwhile. A result of
                // an older generation is erased even if it succeeded.
                auto it = entries.find(key);
                if (it != entries.end() && gen == generation) {
                    if (done.stage == Stage::Failed)
                        entries.erase(it);
                    else
                        it->second = std::move(done);
                } else if (it != entries.end()) {
                    entries.erase(it);
                }
                // Needed after a failure too: a take() may be waiting for this page to stop being
                // Running.
                changed.notify_all();
            }
        }
    }
};

RequantizeAhead& RequantizeAhead::instance()
{
    static RequantizeAhead ahead;
    return ahead;
}

RequantizeAhead::RequantizeAhead() : state_(std::make_unique<State>()) {}

RequantizeAhead::~RequantizeAhead()
{
    {
        // Set under the mutex, so the worker cannot test quit, miss the notification and then
        // sleep forever. The join below lasts until a page in progress is finished.
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
    if (state_->worker.joinable())
        state_->worker.join();
}

void RequantizeAhead::schedule(const QString& path, int factorOne, int factorTwo)
{
    std::lock_guard lock(state_->mutex);
    if (!state_->worker.joinable()) {
        // An unknown core count is reported as 0 and also ends here; take() then computes each
        // page itself.
        if (std::thread::hardware_concurrency() < 2)
            return;   // nothing to gain on one core
        state_->worker = std::thread([s = state_.get()] { s->run(); });
    }
    state_->jobs.push_back({path, factorOne, factorTwo});
    state_->changed.notify_all();
}

QByteArray RequantizeAhead::take(const QString& path, int page, const QByteArray& data, int factorOne,
                                 int factorTwo)
{
    const Key key{path, page, factorOne, factorTwo};
    {
        std::unique_lock lock(state_->mutex);
        auto it = state_->entries.find(key);
        if (it != state_->entries.end() && it->second.stage == Stage::Running) {
            state_->changed.wait(lock, [&] {
                // The worker may have erased the entry during the wait, so the old iterator must
                // not be used again.
                it = state_->entries.find(key);
                return it == state_->entries.end() || it->second.stage != Stage::Running;
            });
        }
        if (it != state_->entries.end() && it->second.stage == Stage::Done) {
            Entry entry = std::move(it->second);
            state_->entries.erase(it);
            state_->changed.notify_all();
            if (entry.input == data)
                return entry.output;
        } else if (it == state_->entries.end() && state_->worker.joinable()) {
            // Not reached yet: the writer does it, and the worker passes it by.
            state_->entries[key] = Entry{Stage::Claimed, {}, {}};
        }
    }
    // Removes the claim even when requantizeJpeg throws. It takes the mutex itself, so it must be
    // declared after the block that holds the lock.
    struct Release {
        State& s;
        const Key& key;
        ~Release()
        {
            std::lock_guard lock(s.mutex);
            auto it = s.entries.find(key);
            if (it != s.entries.end() && it->second.stage == Stage::Claimed)
                s.entries.erase(it);
        }
    } release{*state_, key};
    return requantizeJpeg(data, factorOne, factorTwo);
}

void RequantizeAhead::clear()
{
    std::lock_guard lock(state_->mutex);
    state_->jobs.clear();
    ++state_->generation;
    // Running and Claimed entries stay, since run() and Release remove them. The raised generation
    // makes the worker discard its page.
    for (auto it = state_->entries.begin(); it != state_->entries.end();)
        it = it->second.stage == Stage::Done ? state_->entries.erase(it) : std::next(it);
    state_->changed.notify_all();
}

} // namespace billscan
