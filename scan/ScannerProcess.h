#pragma once

#include "WorkerChannel.h"

#include <QString>

#include <memory>
#include <sys/types.h>

namespace billscan {

// The scanner worker (billscan-scanner) as the program holds it: a child
// process that loads SANE and the drivers, and the socket to it. Nothing
// here waits without bound: a worker that does not go when told is killed,
// and one that cannot be reaped at once is reaped later.
class ScannerProcess {
public:
    // Starts the worker found beside the program (a build tree) or in the
    // package's library folder. Throws Failure when it cannot be started.
    ScannerProcess();
    // Ends it at once: the socket is closed, and a worker still there after
    // a moment (stuck in a driver) is killed.
    ~ScannerProcess();
    ScannerProcess(const ScannerProcess&) = delete;
    ScannerProcess& operator=(const ScannerProcess&) = delete;

    WorkerChannel& channel() { return *channel_; }
    pid_t pid() const { return pid_; }

    // Asks the worker to break the driver's blocked call (SANE's cancel,
    // from a signal handler).
    void interrupt();
    // SIGKILL, then reaps it (briefly; a process in the kernel's hands is
    // reaped later).
    void kill();

    // How the worker ended, once the socket has closed: "信号11",
    // "退出码1"; waits a moment for it to be reaped, else kills it.
    QString endText();

    // Where the worker executable is looked for, the first that exists
    // being started.
    static QStringList executablePaths();

private:
    bool reap(int milliseconds);

    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::unique_ptr<WorkerChannel> channel_;
};

} // namespace billscan
