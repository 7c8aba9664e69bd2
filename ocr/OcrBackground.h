#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace billscan {

// Reads the words of bills in the background, so that a searchable export
// finds them ready: bills are queued as they are stored during a scan and
// when a batch is opened. One worker thread at the lowest priority (it runs
// when the clerk's work leaves a core idle) reads each queued bill's pages,
// passes over pages whose content key already has a result (OcrResults), and
// reads and keeps the rest.
//
// A bill file is open only while one page is read from it, never while the
// page is being recognised; a bill that vanishes, is replaced or is damaged
// is passed over. Nothing here blocks the caller for more than a lock. The
// destructor stops the page in hand (the engine asks often whether to go
// on) and joins the worker.
class OcrBackground {
public:
    struct Options {
        // Told on the worker thread after each bill: the bill, how many of
        // its pages were read now, and what stopped it (empty when nothing
        // did). A missing engine is told once, and no bill is read after it.
        std::function<void(const QString& bill, int pagesRead, const QString& failure)> billDone;
        // Told on the worker thread when a page has been taken out of its
        // bill (the file closed again) and is about to be recognised.
        std::function<void(const QString& bill, int page)> pageTaken;
    };

    explicit OcrBackground(Options options = {});
    ~OcrBackground();
    OcrBackground(const OcrBackground&) = delete;
    OcrBackground& operator=(const OcrBackground&) = delete;

    // Queues bill files (their results go into their own batch folder). A
    // bill already waiting is not queued twice.
    void add(const QString& billFile);
    void add(const std::vector<QString>& billFiles);

    // Blocks until every queued bill has been gone through: for command-line
    // runs that end with the batch read, and for tests.
    void waitUntilIdle();

    // Pages recognised since the start (not those found kept).
    int pagesRecognised() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
