#include "BackgroundPages.h"

#include "BillReader.h"
#include "Failure.h"
#include "Failure.h"
#include "KeptPages.h"
#include "Recognizer.h"

#include <QFileInfo>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace billscan {

namespace {

// The worker gets a core only when nothing else wants it: the clerk's scan
// and the window come first, and the work ahead waits.
void lowerThisThreadsPriority()
{
#ifdef __linux__
    sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0)
        setpriority(PRIO_PROCESS, id_t(gettid()), 19);
#elif defined(_WIN32)
    // Background mode also lowers the thread's disk and memory priority.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN))
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
#endif
}

} // namespace

struct BackgroundPages::State {
    Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QString> queue;
    QSet<QString> waiting;          // the queue's bills, so none is queued twice
    QString sweepBatch;             // to be swept of pages no bill has, once the queue is empty
    QSet<QString> sweptFolders;     // batches swept so, or to be
    bool busy = false;              // a bill is in hand
    std::atomic<bool> quit = false;
    std::atomic<int> recognised = 0;
    std::atomic<int> prepared = 0;
    bool engineMissing = false;
    QSet<QString> cleanedFolders;   // batch folders whose stores' stale temporaries are gone
    // Bills gone through whole, as they were then: a batch is queued again
    // each time it is listed, and a bill not changed since is not gone
    // through (and every page hashed) again. A turned or rescanned bill has
    // another size or time; a renamed one another name.
    QHash<QString, std::pair<qint64, QDateTime>> finished;
    std::optional<Recognizer> recognizer;
    std::thread worker;

    bool stopping() const { return quit.load(std::memory_order_relaxed); }

    // Reads the pages of one bill that have no result yet. Returns how many
    // were read; throws what stopped it.
    int readBill(const QString& bill, const KeptPages& results)
    {
        int read = 0;
        const std::function<bool()> cancelled = [this] { return stopping(); };
        int pages = 1;
        for (int page = 1; page <= pages && !stopping(); ++page) {
            QString key;
            PagePtr pixels;
            {
                // Open until the next page without words: a long bill whose
                // pages were read is walked once, not from its start for
                // every page. Closed while a page is recognised: a bill is
                // renamed, turned or exported meanwhile.
                BillReader reader(bill);
                pages = reader.pageCount();
                for (; page <= pages && !stopping(); ++page) {
                    reader.seek(page);
                    key = reader.pageKey();
                    if (!results.hasWords(key))
                        break;
                }
                if (page > pages || stopping())
                    break;
                pixels = reader.decode();
            }
            if (options.pageTaken)
                options.pageTaken(bill, page);
            if (!recognizer) {
                try {
                    recognizer.emplace();
                } catch (const Failure&) {
                    engineMissing = true;
                    throw;
                }
            }
            const std::optional<PageText> text = recognizer->recognise(*pixels, cancelled);
            if (!text)
                break;
            results.keepWords(key, *text);
            // The bill may have left the batch, or the page been turned,
            // while it was recognised: the command that did it forgot what
            // was kept before this result was there.
            if (!BillStillHolds(bill, page, key)) {
                results.forget({key});
                continue;
            }
            ++read;
            ++recognised;
        }
        return read;
    }

    // Runs one piece of a bill's work; false, with the first failure of the
    // bill kept, when it stopped.
    static bool attempt(const std::function<void()>& work, Outcome& failure)
    {
        try {
            work();
            return true;
        } catch (const std::exception& e) {
            // The engine could not start or refused this bill's page, or the
            // bill went or was damaged mid-way: it is passed over, and queued
            // again when it is stored again.
            if (failure)
                failure = AsFailure(e);
        }
        return false;
    }

    void cleanOnce(const QString& batch)
    {
        if (cleanedFolders.contains(batch))
            return;
        cleanedFolders.insert(batch);
        KeptPages(batch).removeStaleTemps();
    }

    void doBill(const QString& bill)
    {
        int read = 0;
        Outcome failure;
        const QFileInfo file(bill);
        const std::pair<qint64, QDateTime> stamp{file.size(), file.lastModified()};
        if (file.isFile() && finished.value(bill) != stamp) {
            const QString batch = file.absolutePath();
            const std::function<bool()> stop = [this] { return stopping(); };
            bool whole = attempt([&] { cleanOnce(batch); }, failure);
            // The export's pages first: a bill's take a fraction of a second,
            // its words seconds a page. A bill whose pages could not all be
            // prepared still has its words read, up to its damaged page.
            if (options.pdfJpegFactor > 0)
                whole &= attempt(
                    [&] {
                        prepared += PreparePdfPages(bill, options.pdfJpegFactor, stop);
                    },
                    failure);
            if (options.readWords && !engineMissing)
                whole &= attempt([&] { read = readBill(bill, KeptPages(batch)); }, failure);
            if (whole && !stopping())
                finished.insert(bill, stamp);
            // A bill that left meanwhile (exported or deleted beside this
            // work) needs nothing made for it: no failure.
            if (!failure && !QFileInfo::exists(bill))
                failure = true;
        }
        if (options.billDone && !stopping())
            options.billDone(bill, read, failure);
    }

    void run()
    {
        lowerThisThreadsPriority();
        for (;;) {
            QString bill;
            {
                std::unique_lock lock(mutex);
                busy = false;
                changed.notify_all();
                changed.wait(lock, [&] { return stopping() || !queue.empty() || !sweepBatch.isEmpty(); });
                if (stopping())
                    return;
                if (queue.empty()) {
                    const QString batch = std::exchange(sweepBatch, QString());
                    busy = true;
                    lock.unlock();
                    ForgetPagesOfNoBill(batch, [this] { return stopping(); });
                    continue;
                }
                bill = queue.front();
                queue.pop_front();
                waiting.remove(bill);
                busy = true;
            }
            doBill(bill);
        }
    }
};

BackgroundPages::BackgroundPages(Options options) : state_(std::make_unique<State>())
{
    state_->options = std::move(options);
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

BackgroundPages::~BackgroundPages()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
    state_->worker.join();
}

void BackgroundPages::forgetPagesOfNoBillWhenIdle(const QString& batchFolder)
{
    {
        std::lock_guard lock(state_->mutex);
        // Once for each batch a worker works for: every page of every bill
        // is read for it, and a batch is listed again for each bill a scan
        // or another program adds.
        if (state_->sweptFolders.contains(batchFolder))
            return;
        state_->sweptFolders.insert(batchFolder);
        state_->sweepBatch = batchFolder;
    }
    state_->changed.notify_all();
}

void BackgroundPages::add(const QString& billFile)
{
    add(std::vector<QString>{billFile});
}

void BackgroundPages::add(const std::vector<QString>& billFiles)
{
    {
        std::lock_guard lock(state_->mutex);
        for (const QString& bill : billFiles)
            if (!state_->waiting.contains(bill)) {
                state_->waiting.insert(bill);
                state_->queue.push_back(bill);
            }
    }
    state_->changed.notify_all();
}

void BackgroundPages::waitUntilIdle()
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return state_->quit || (state_->queue.empty() && state_->sweepBatch.isEmpty() && !state_->busy);
    });
}

const BackgroundPages::Options& BackgroundPages::options() const
{
    return state_->options;
}

int BackgroundPages::pagesRecognised() const
{
    return state_->recognised.load();
}

int BackgroundPages::pagesPrepared() const
{
    return state_->prepared.load();
}

} // namespace billscan
