/*
 * Runs the scanner component as a child process and manages its life from finding the executable
 * to collecting its exit status. The two sides talk over a socket pair, and closing our end is the
 * ordinary way to make the child leave, with SIGKILL as the fallback. Once reaped_ is set, the pid
 * gets no more signals or waits. A child that outlasts even the kill moves to a shared list, which
 * later constructors and destructors work through.
 */
#include "ScannerProcess.h"

#include "ScanSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace billscan {

namespace {

// Workers killed but not yet reaped (stuck in the kernel on a USB reset):
// reaped whenever a worker starts or ends, so none stays a zombie for long.
std::mutex gUnreapedMutex;
std::vector<pid_t> gUnreaped;

void ReapLeftBehind()
{
    std::lock_guard lock(gUnreapedMutex);
    // waitpid gives 0 while the child still runs, so only those stay listed; a collected pid and
    // an error such as ECHILD both drop the entry.
    std::erase_if(gUnreaped, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QStringList ScannerProcess::executablePaths()
{
    const QString program = QCoreApplication::applicationDirPath();
    return {QDir(program).filePath(QStringLiteral("billscan-scanner")),
            QDir(program).filePath(QStringLiteral("../lib/billscan/billscan-scanner"))};
}

ScannerProcess::ScannerProcess()
{
    ReapLeftBehind();
    QString executable;
    for (const QString& path : executablePaths()) {
        if (QFileInfo(path).isExecutable()) {
            executable = QFileInfo(path).canonicalFilePath();
            break;
        }
    }
    if (executable.isEmpty())
        throw Failure(QStringLiteral("找不到扫描仪组件 billscan-scanner，请重新安装本程序"),
                        QStringLiteral("找不到扫描仪组件 billscan-scanner（找过：%1）")
                            .arg(executablePaths().join(QStringLiteral("，"))));

    int sv[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of our
    // end would stop the worker from seeing the channel close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw Failure(QStringLiteral("无法启动扫描仪组件：%1").arg(ErrnoText()));
    // The worker's end goes to its descriptor 3; from a number above it, so
    // that the copy is a real one and loses close-on-exec.
    const int theirs = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    ::close(sv[1]);
    if (theirs < 0) {
        ::close(sv[0]);
        throw Failure(QStringLiteral("无法启动扫描仪组件：%1").arg(ErrnoText()));
    }
    channel_ = std::make_unique<WorkerChannel>(sv[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A driver that reads standard input gets end of file at once and cannot take the program's
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing a driver prints may mix with the program's own output.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    // argv points into these two byte arrays, so they must outlive the posix_spawn call.
    const QByteArray path = QFile::encodeName(executable);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    std::vector<char*> argv = {const_cast<char*>(path.constData()), const_cast<char*>("--fd"), const_cast<char*>("3"),
                               const_cast<char*>("--parent"), const_cast<char*>(parent.constData()), nullptr};
    const int spawned = ::posix_spawn(&pid_, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    // posix_spawn returns the error number itself, so the text comes from that result and not from
    // errno.
    if (spawned != 0) {
        pid_ = -1;
        throw Failure(QStringLiteral("无法启动扫描仪组件：%1").arg(QString::fromLocal8Bit(std::strerror(spawned))),
                        QStringLiteral("无法启动扫描仪组件 %1：%2")
                            .arg(executable, QString::fromLocal8Bit(std::strerror(spawned))));
    }
}

ScannerProcess::~ScannerProcess()
{
    channel_.reset();   // the worker reads the end and goes
    // The worker gets half a second to leave by itself; with the second kill() may wait,
    // destruction can block for about 1.5 seconds.
    if (pid_ > 0 && !reaped_ && !reap(500))
        kill();
    ReapLeftBehind();
}

void ScannerProcess::interrupt()
{
    // After reaping, the system may give the same pid to an unrelated process, which the signal
    // would then hit.
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, SIGUSR1);
}

void ScannerProcess::kill()
{
    if (pid_ <= 0 || reaped_)
        return;
    ::kill(pid_, SIGKILL);
    if (!reap(1000)) {
        std::lock_guard lock(gUnreapedMutex);
        gUnreaped.push_back(pid_);
        reaped_ = true;   // no longer ours to wait for
        // A bare signal number is laid out like the wait status of a process ended by that signal,
        // so endText() reports signal 9 here.
        status_ = SIGKILL;
    }
}

bool ScannerProcess::reap(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as reaped although
        // status_ received nothing new. Other errors, such as an interrupted call, lead to another
        // try until the deadline.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            reaped_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QString ScannerProcess::endText()
{
    // Waits up to a second for a worker that is just ending, so that its real status is reported,
    // and kills it only after that.
    if (!reaped_ && !reap(1000))
        kill();
    if (WIFSIGNALED(status_))
        return QStringLiteral("信号%1").arg(WTERMSIG(status_));
    if (WIFEXITED(status_))
        return QStringLiteral("退出码%1").arg(WEXITSTATUS(status_));
    return QStringLiteral("信号%1").arg(SIGKILL);
}

} // namespace billscan
