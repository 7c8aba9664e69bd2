#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace billscan {

// Requantises the JPEG pages of the bills an export is about to reach on a
// second core, while the first writes and flushes the bill in hand. Entropy
// decoding and coding is nearly all the cost of carrying a JPEG page into a
// PDF, and with it done ahead a batch of colour bills exports at the speed of
// copying them.
//
// The results are keyed by file and page and checked against the bytes the
// writer read itself, so a file changed in between is never served stale;
// anything not done ahead is done when asked. At most a few pages are held.
class RequantizeAhead {
public:
    static RequantizeAhead& instance();
    ~RequantizeAhead();

    // Queues the pages of a bill file, to be requantised in order.
    void schedule(const QString& path, int factorOne, int factorTwo);

    // requantizeJpeg(data, factorOne, factorTwo) for page `page` of `path`,
    // taken from the work done ahead when there is some (waiting for a page in
    // progress), else computed now. Throws as requantizeJpeg does.
    QByteArray take(const QString& path, int page, const QByteArray& data, int factorOne, int factorTwo);

    // Drops what is queued and held; a page in progress is finished and
    // dropped. For the end of an export.
    void clear();

private:
    RequantizeAhead();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
