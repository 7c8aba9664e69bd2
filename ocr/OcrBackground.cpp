#include "OcrBackground.h"

#include "BillReader.h"
#include "Failure.h"
#include "OcrError.h"
#include "OcrResults.h"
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
// and the window come first, and recognition waits.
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

struct OcrBackground::State {
    Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QString> queue;
    QSet<QString> waiting;          // the queue's bills, so none is queued twice
    bool busy = false;              // a bill is in hand
    std::atomic<bool> quit = false;
    std::atomic<int> recognised = 0;
    bool engineMissing = false;
    QSet<QString> cleanedFolders;   // result folders whose stale temporaries are gone
    // Bills gone through whole, as they were then: a batch is queued again
    // each time it is listed, and a bill not changed since is not read (and
    // every page hashed) again. A turned or rescanned bill has another size
    // or time; a renamed one another name.
    QHash<QString, std::pair<qint64, QDateTime>> finished;
    std::optional<Recognizer> recognizer;
    std::thread worker;

    bool stopping() const { return quit.load(std::memory_order_relaxed); }

    static bool stillHolds(const QString& bill, int page, const QString& key)
    {
        try {
            BillReader reader(bill);
            if (page > reader.pageCount())
                return false;
            reader.seek(page);
            return reader.pageKey() == key;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Reads the pages of one bill that have no result yet. Returns how many
    // were read; throws what stopped it.
    int readBill(const QString& bill, const OcrResults& results)
    {
        int read = 0;
        const std::function<bool()> cancelled = [this] { return stopping(); };
        int pages = 1;
        for (int page = 1; page <= pages && !stopping(); ++page) {
            QString key;
            PagePtr pixels;
            {
                // Open for this page only: a bill is renamed, turned or
                // exported while its pages are recognised.
                BillReader reader(bill);
                pages = reader.pageCount();
                if (page > pages)
                    break;
                reader.seek(page);
                key = reader.pageKey();
                if (results.contains(key))
                    continue;
                pixels = reader.decode();
            }
            if (options.pageTaken)
                options.pageTaken(bill, page);
            if (!recognizer) {
                try {
                    recognizer.emplace();
                } catch (const OcrError&) {
                    engineMissing = true;
                    throw;
                }
            }
            const std::optional<PageText> text = recognizer->recognise(*pixels, cancelled);
            if (!text)
                break;
            results.store(key, *text);
            // The bill may have left the batch, or the page been turned,
            // while it was recognised: the command that did it forgot what
            // was kept before this result was there.
            if (!stillHolds(bill, page, key)) {
                results.forget({key});
                continue;
            }
            ++read;
            ++recognised;
        }
        return read;
    }

    void doBill(const QString& bill)
    {
        if (engineMissing)
            return;
        int read = 0;
        QString failure;
        try {
            const OcrResults results(QFileInfo(bill).absolutePath());
            if (!cleanedFolders.contains(results.folder())) {
                results.removeStaleTemps();
                cleanedFolders.insert(results.folder());
            }
            const QFileInfo file(bill);
            const std::pair<qint64, QDateTime> stamp{file.size(), file.lastModified()};
            if (file.isFile() && finished.value(bill) != stamp) {
                read = readBill(bill, results);
                if (!stopping())
                    finished.insert(bill, stamp);
            }
        } catch (const OcrError& e) {
            // The engine could not start, or refused this bill's page.
            failure = e.logText();
        } catch (const std::exception& e) {
            // A bill gone or damaged mid-way is passed over; it is queued
            // again when it is stored again.
            failure = DescribeForLog(e);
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
                changed.wait(lock, [&] { return stopping() || !queue.empty(); });
                if (stopping())
                    return;
                bill = queue.front();
                queue.pop_front();
                waiting.remove(bill);
                busy = true;
            }
            doBill(bill);
        }
    }
};

OcrBackground::OcrBackground(Options options) : state_(std::make_unique<State>())
{
    state_->options = std::move(options);
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

OcrBackground::~OcrBackground()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
    state_->worker.join();
}

void OcrBackground::add(const QString& billFile)
{
    add(std::vector<QString>{billFile});
}

void OcrBackground::add(const std::vector<QString>& billFiles)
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

void OcrBackground::waitUntilIdle()
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->quit || (state_->queue.empty() && !state_->busy); });
}

int OcrBackground::pagesRecognised() const
{
    return state_->recognised.load();
}

} // namespace billscan
