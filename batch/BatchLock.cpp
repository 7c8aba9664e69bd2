#include "BatchLock.h"

#include "PathUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace billscan {

BatchLock::BatchLock(const QString& batchFolder, std::chrono::milliseconds wait)
{
    // Beside the batch folder (in the program folder), so that it is never
    // taken for a bill and survives the batch folder being emptied.
    const QFileInfo batch(StripTrailingSlash(batchFolder));
    QDir().mkpath(batch.absolutePath());
    path_ = PathJoin(batch.absolutePath(), QStringLiteral(".") + batch.fileName() + QStringLiteral(".lock"));
#ifdef _WIN32
    file_ = std::make_unique<QLockFile>(path_);
    // A lock file whose process is gone is taken over at once, whatever its age.
    file_->setStaleLockTime(0);
    locked_ = file_->tryLock(int(wait.count()));
    busy_ = !locked_ && file_->error() == QLockFile::LockFailedError;
#else
    // flock: the kernel drops the lock with its holder, killed or not. The
    // file stays; removing it would let two writers lock two files.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        busy_ = true;
        if (std::chrono::steady_clock::now() >= until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#endif
}

BatchLock::~BatchLock()
{
#ifdef _WIN32
    if (locked_)
        file_->unlock();
#else
    if (fd_ >= 0)
        ::close(fd_);   // and the lock with it
#endif
}

Failure BatchLock::refusal() const
{
    const QString text =
        busy_ ? QStringLiteral("单据目录正在被另一个程序使用（另一个窗口或命令正在扫描、导出或修改单据），请稍后再试。")
              : QStringLiteral("无法锁定单据目录：不能创建锁文件“%1”。").arg(QDir::toNativeSeparators(path_));
    return Failure(text).during(QStringLiteral("lock"), path_);
}

} // namespace billscan
