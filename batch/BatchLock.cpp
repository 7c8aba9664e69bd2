#include "BatchLock.h"

#include "PathUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace billscan {

BatchLock::BatchLock(const QString& batchFolder, std::chrono::milliseconds wait)
{
    // Beside the batch folder (in the program folder), so that it is never
    // taken for a bill and survives the batch folder being emptied.
    const QFileInfo batch(StripTrailingSlash(batchFolder));
    QDir().mkpath(batch.absolutePath());
    file_ = std::make_unique<QLockFile>(PathJoin(batch.absolutePath(), QStringLiteral(".") + batch.fileName()
                                                                          + QStringLiteral(".lock")));
    // A lock file whose process is gone is taken over at once, whatever its age.
    file_->setStaleLockTime(0);
    locked_ = file_->tryLock(int(wait.count()));
}

BatchLock::~BatchLock()
{
    if (locked_)
        file_->unlock();
}

QString BatchLock::refusal() const
{
    if (locked_)
        return {};
    if (file_->error() == QLockFile::LockFailedError)
        return QStringLiteral("单据目录正在被另一个程序使用（另一个窗口或命令正在扫描、导出或修改单据），请稍后再试。");
    return QStringLiteral("无法锁定单据目录：不能创建锁文件“%1”。").arg(QDir::toNativeSeparators(file_->fileName()));
}

} // namespace billscan
