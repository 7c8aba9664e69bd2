#pragma once

#include "Failure.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace billscan {

class PendingFile;

// Finishes exported bills behind the export, on a thread of its own: a
// bill's target is flushed to the disk and given its name, in the order the
// bills are given, and only then does the bill leave the batch, with the
// prepared images of its pages. The export meanwhile writes the next bill:
// flushing waits for the disk and removing a file of a few megabytes for the
// file system (its journal, or the discarding of freed blocks), and on a
// batch of scanned bills those waits were half of an export whose pages were
// prepared ahead. Targets that queue up while the disk is busy are flushed
// together and their folder once (one journal commit for many small bills),
// the disk writing them all while the first is waited for; bills leave
// several at a time, on the program's workers (WorkPool.h).
//
// A kill at any moment leaves every bill either in the batch or with its
// target complete under its name; a temporary file left behind is cleared by
// the next export. A target that cannot be flushed or named ends the work:
// its bill stays in the batch with no target, the bills given after it stay
// too (their temporary files removed), and failure() says which bill and
// why. A bill that cannot be removed stays, as it would if removed in place;
// nothing is reported for it.
class CommitBehind {
public:
    // At most this many bills wait for their flush; add() waits for room.
    static constexpr int kMaxWaiting = 16;

    explicit CommitBehind(QString batchFolder);
    // Finishes what was given, then ends the thread.
    ~CommitBehind();
    CommitBehind(const CommitBehind&) = delete;
    CommitBehind& operator=(const CommitBehind&) = delete;

    struct Finished {
        QString bill;                     // as given
        QString target;
        std::vector<QString> pageKeys;    // as given
    };
    struct Failed {
        QString bill;
        Failure failure;                  // the system's words, as a log line takes them
    };

    // Gives bill `bill` (its file billFile) whose target is pdf, not yet
    // named; without pdf the target is complete under its name already (a
    // copy) and the bill only leaves. Dropped, pdf's file removed, once a
    // failure has ended the work. whileWaiting is called about ten times a
    // second while kMaxWaiting bills are waiting.
    void add(const QString& bill, const QString& billFile, const QString& target, std::unique_ptr<PendingFile> pdf,
             std::vector<QString> pageKeys, const std::function<void()>& whileWaiting = {});

    // The bills finished since the last call, in order: target complete
    // under its name, the bill leaving the batch (gone once finish()
    // returns, or left where it could not be removed).
    std::vector<Finished> takeFinished();

    // The failure that ended the work, once there is one.
    std::optional<Failed> failure() const;

    // Waits until everything given so far is finished or dropped: before the
    // operator is told where the export stands, the batch and export folders
    // agree. whileWaiting, when given, is called about ten times a second
    // meanwhile (folders on a slow network share keep the window painting).
    void finish(const std::function<void()>& whileWaiting = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
