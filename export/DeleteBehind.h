#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace billscan {

// Takes exported bills out of the batch on a thread of its own, in the order
// they are given, while the export goes on with the next bill: removing a
// file of a few megabytes waits for the file system's journal, and on a
// batch of scanned bills that wait was a third of an export whose pages were
// prepared ahead. A bill is given only once its target is complete and on
// the disk, so a kill before its removal leaves the bill in the batch and its
// target written, as a kill between the two always could.
//
// The prepared PDF images of each bill's pages go with it (another bill with
// a page of the same content then has its page requantised, to the same
// bytes). A bill that cannot be removed stays, as it would if removed in
// place; nothing is reported.
class DeleteBehind {
public:
    explicit DeleteBehind(QString batchFolder);
    // Finishes what was given, then ends the thread.
    ~DeleteBehind();
    DeleteBehind(const DeleteBehind&) = delete;
    DeleteBehind& operator=(const DeleteBehind&) = delete;

    // Removes billFile, then the prepared images kept under these page keys.
    void remove(const QString& billFile, std::vector<QString> pageKeys);
    // Waits until everything given so far is done: before the operator is
    // told where the export stands, the batch folder agrees. whileWaiting,
    // when given, is called about ten times a second meanwhile (a batch on a
    // slow network share keeps the window painting).
    void finish(const std::function<void()>& whileWaiting = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
