#pragma once

#include "Failure.h"

#include <QString>

#include <chrono>
#include <memory>

class QLockFile;

namespace billscan {

// One writer per batch: every command that changes the bill files of a batch
// (a scan run, an import, a turn, a renumber, a delete, an export) holds this
// lock while it changes them, in the window and on the command line alike.
// Readers (the listing) take none. The lock is a file beside the batch folder
// (".Batchs.lock" in the program folder) that the system releases with its
// holder: a killed writer leaves no lock. It writes nothing into the file,
// so a full disk does not keep a delete (which frees space) from it.
class BatchLock {
public:
    // Tries for `wait` to take the lock of batchFolder's batch.
    explicit BatchLock(const QString& batchFolder,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
    ~BatchLock();
    BatchLock(const BatchLock&) = delete;
    BatchLock& operator=(const BatchLock&) = delete;

    bool locked() const { return locked_; }

    // Why the lock was not taken, for the operator: another program holds
    // it, or its file cannot be made (a read-only program folder). Only for
    // a lock not taken.
    Failure refusal() const;

private:
    QString path_;
    bool locked_ = false;
    bool busy_ = false;   // held by another
#ifdef _WIN32
    std::unique_ptr<QLockFile> file_;
#else
    int fd_ = -1;
#endif
};

} // namespace billscan
