#pragma once

#include "Failure.h"
#include "Page.h"

#include <QEventLoop>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace billscan {

// Pixel types a scan can be asked for, numbered as the scan panel's mode list
// ("黑白", "灰度", "彩色") and as the log lines give them.
enum class PixelType { BlackWhite = 0, Grey = 1, Colour = 2 };

// One scanner (or stand-in) the program can acquire pages from. Every call is
// made on the thread that made the source (the user-interface thread).
// Failures throw Failure.
//
// A run: open(); optionally setResolution()/setPixelType(); acquire(onPage);
// close(). acquire() returns only when the run has ended (feeder empty, a
// flatbed's one page, the scanner's error, onPage asking to stop, or
// requestStop()); meanwhile
// it calls onPage once per page, in page order, on the user-interface thread,
// and keeps the window painting between pages. The pages arrive as the
// scanner made them (bilevel as Format_Mono, grey, colour) with their
// resolution.
class ScanSource {
public:
    virtual ~ScanSource() = default;

    // The scanners this source can reach, as names to show the operator, and
    // the one chosen (remembered by the source across runs and program starts).
    virtual QStringList devices() = 0;
    virtual QString chosenDevice() = 0;
    virtual void chooseDevice(const QString& name) = 0;

    virtual void open() = 0;
    virtual void close() = 0;   // never throws; closing a closed source does nothing

    // Whether the scanner's own settings dialog is shown before acquisition.
    // Written before open(); read back after open() (a source that cannot do
    // without its dialog reads true).
    virtual void setShowDialog(bool show) = 0;
    virtual bool showDialog() const = 0;

    virtual void setResolution(double dpi) = 0;           // both axes
    virtual void setPixelType(int type) = 0;               // PixelType values; others throw
    // Both sides of each sheet, front then back, where the scanner has a
    // duplex feeder; the front sides only otherwise (the default). Taken at
    // acquire().
    virtual void setDuplex(bool both) = 0;

    // Asks a running acquire() to end after the page in hand: the sheet the
    // scanner is reading is finished, no further one is started. Called from
    // an event handled during acquire() (the operator's stop).
    virtual void requestStop() = 0;

    // Called per page; set *cancel to true to end the run after this page.
    using PageHandler = std::function<void(PagePtr page, bool* cancel)>;
    virtual void acquire(const PageHandler& onPage) = 0;

    // Pages the scanner had already scanned when the run ended early (onPage
    // set *cancel or threw, requestStop(), the scanner's error), in page
    // order; onPage did not get them. Only a source that reads ahead of page
    // handling has any. Each is given once.
    virtual std::vector<PagePtr> takeUnhandledPages() { return {}; }
    // Sheets whose page the run lost half-read (the scanner's driver died
    // or stopped answering while it read them): to be scanned again. Each
    // is counted once.
    virtual int takeCutOffPages() { return 0; }

    // How a call that waits for the scanner waits: the events it runs
    // meanwhile (none when unset: the call blocks, never beyond its own
    // deadline), and whether the caller gives up (asked as often; the call
    // then ends with Failure). acquire() always runs every event, so that
    // the operator can stop the run.
    struct Waiting {
        std::function<QEventLoop::ProcessEventsFlags()> events;
        std::function<bool()> giveUp;
    };
    virtual void setWaiting(Waiting waiting) { (void)waiting; }
};

} // namespace billscan
