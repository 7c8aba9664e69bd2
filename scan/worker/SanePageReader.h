#pragma once

#include "Page.h"

#include <sane/sane.h>

#include <QString>

#include <functional>

namespace billscan {

// Reads one sheet from a SANE device, each of its frames from sane_start to
// the end of its data, and puts the frames together as a page: 1-bit grey
// as bilevel (SANE's 1 is black, as in our pages), 8- and 16-bit grey as grey
// (16 bits keep their high byte), RGB and the three single-colour frames of
// three-pass scanners as colour. A page of unknown height (hand-held and some
// sheet-fed scanners) takes the lines that came.
//
// Runs in the scanner worker. The run ends with sane_cancel, which is the
// caller's business, not the reader's.
class SanePageReader {
public:
    enum class Outcome {
        Page,          // a page was read
        FeederEmpty,   // the feeder had no sheet to give
        Cancelled,     // sane_cancel reached the device (ours, or its own stop button)
    };

    SanePageReader(SANE_Handle handle, const QString& deviceName, double xdpi, double ydpi);

    // Throws Failure for the device's errors (jam, cover open, ...) and for
    // data it cannot make a page of.
    Outcome read(int pageNumber, PagePtr& page);

    // Called whenever data came from the device (the scanner still answers).
    void onData(std::function<void()> alive) { alive_ = std::move(alive); }
    // Called once a sheet has started and its data is described: from now
    // on a page is in hand.
    void onStarted(std::function<void()> started) { started_ = std::move(started); }

    // The most a page may take: more is no sheet of paper, but a driver
    // that has lost count.
    static constexpr long long kMaxPageBytes = 1LL << 30;

private:
    QString context(int pageNumber) const;

    SANE_Handle handle_;
    QString deviceName_;
    double xdpi_, ydpi_;
    std::function<void()> alive_;
    std::function<void()> started_;
};

// Waits, briefly, until the driver's reader thread of the data just read
// has ended, before the driver is told to start or cancel (see the .cpp).
void LetDriverThreadsEnd();

} // namespace billscan
