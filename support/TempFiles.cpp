#include "TempFiles.h"

#include "Files.h"
#include "PathUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace billscan {

namespace {

const QString kTempPrefix = QStringLiteral(".~billscan-");
const QString kTempSuffix = QStringLiteral(".part");

QString FileNameOf(const QString& path)
{
    return path.mid(ParentFolder(path).size());
}

#ifdef _WIN32
LPCWSTR Wide(const QString& path)
{
    return reinterpret_cast<LPCWSTR>(path.utf16());
}
#endif

// Renames from over target in one step, replacing a file of that name (a
// read-only one too: cleared, never deleted). Returns 0, or the system's
// error code.
int MoveOver(const QString& from, const QString& target)
{
#ifdef _WIN32
    const QString source = QDir::toNativeSeparators(from), to = QDir::toNativeSeparators(target);
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(Wide(source), Wide(to), flags))
        return 0;
    const int code = int(GetLastError());
    const DWORD attributes = GetFileAttributesW(Wide(to));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)
        || !SetFileAttributesW(Wide(to), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))
        || !MoveFileExW(Wide(source), Wide(to), flags))
        return code;
    return 0;
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0 ? 0 : errno;
#endif
}

QString TempNameBeside(const QString& path)
{
    return ParentFolder(path) + kTempPrefix
        + QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0')) + kTempSuffix;
}

#ifdef _WIN32
using OpenFile = HANDLE;
#else
using OpenFile = int;
#endif

// Waits until what was written to an open file is on the disk. Raises
// Failure with the system's reason.
void FlushOpenFile(OpenFile file, const QString& path)
{
#ifdef _WIN32
    if (!FlushFileBuffers(file))
        ThrowFileError(QStringLiteral("cannot flush"), path, int(GetLastError()));
#else
    if (::fsync(file) != 0)
        ThrowFileError(QStringLiteral("cannot flush"), path, errno);
#endif
}

// A temporary file beside a target: created exclusively, locked while it is
// written, flushed and renamed by commit(), removed otherwise.
class TempFile {
public:
    explicit TempFile(const QString& target)
    {
        for (int attempt = 0;; ++attempt) {
            path_ = TempNameBeside(target);
#ifdef _WIN32
            handle_ = CreateFileW(Wide(QDir::toNativeSeparators(path_)), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE)
                return;
            const int code = int(GetLastError());
            if (code != ERROR_FILE_EXISTS || attempt > 8)
                ThrowFileError(QStringLiteral("cannot create"), path_, code);
#else
            fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                ::flock(fd_, LOCK_EX | LOCK_NB);   // where locks exist; see RemoveStaleTempFiles
                return;
            }
            if (errno != EEXIST || attempt > 8)
                ThrowFileError(QStringLiteral("cannot create"), path_, errno);
#endif
        }
    }
    ~TempFile()
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        if (!committed_)
            DeleteFileW(Wide(QDir::toNativeSeparators(path_)));
#else
        if (!committed_)
            ::unlink(QFile::encodeName(path_).constData());   // before the lock goes
        if (fd_ >= 0)
            ::close(fd_);
#endif
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const QString& path() const { return path_; }

    // Asks the system to start writing the file's data to the disk, and
    // returns at once: a flush that follows waits for less. Only a hint;
    // what goes wrong shows in flush().
    void startFlush()
    {
#ifdef __linux__
        if (fd_ >= 0)
            ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    }

    // Waits until the content is on the disk, once. Through this descriptor
    // it flushes whatever any writer put into the file; the lock stays until
    // the file has its name.
    void flush()
    {
#ifdef _WIN32
        if (!flushed_)
            FlushOpenFile(handle_, path_);
#else
        if (!flushed_)
            FlushOpenFile(fd_, path_);
#endif
        flushed_ = true;
    }

    // Flushes, then renames the file over target. syncFolder false leaves
    // the folder's entries to the caller (SyncFolder), once for several files.
    void commit(const QString& target, bool syncFolder = true)
    {
        flush();
#ifdef _WIN32
        if (const int code = MoveOver(path_, target))
            ThrowFileError(QStringLiteral("cannot replace"), target, code);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (const int code = MoveOver(path_, target))
            ThrowFileError(QStringLiteral("cannot replace"), target, code);
        if (syncFolder)
            SyncFolder(ParentFolder(target));   // the new name itself survives a power cut
        ::close(fd_);
        fd_ = -1;
#endif
        committed_ = true;
    }

    // As commit, but the file takes target's name only where no file has it:
    // false when one has. The file stays open, and locked, until the
    // TempFile goes.
    bool commitNew(const QString& target)
    {
        flush();
        if (const Outcome renamed = RenameIfFree(path_, target); !renamed) {
            const Failure failure = renamed.failure();
            if (failure.code() == kNameTaken)
                return false;
            throw Failure(QStringLiteral("cannot create %1: %2").arg(target, failure.detail()))
                .during(QStringLiteral("create"), target)
                .withDetail(failure.detail());
        }
        committed_ = true;
        SyncFolder(ParentFolder(target));
        return true;
    }

private:
    QString path_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool flushed_ = false;
    bool committed_ = false;
};

} // namespace

bool IsTempFileName(const QString& name)
{
    return name.startsWith(kTempPrefix) && name.endsWith(kTempSuffix);
}

void WriteThroughTemp(const QString& target, const std::function<void(const QString& temp)>& write)
{
    if (IsTempFileName(FileNameOf(target))) {
        write(target);
        return;
    }
    TempFile temp(target);
    write(temp.path());
    temp.commit(target);
}

struct PendingFile::Impl {
    QString target;
    // None for a target that is itself a temporary name: written in place,
    // as WriteThroughTemp does, its maker flushes and names it.
    std::optional<TempFile> temp;
    explicit Impl(const QString& t) : target(t)
    {
        if (!IsTempFileName(FileNameOf(t)))
            temp.emplace(t);
    }
};

PendingFile::PendingFile(const QString& target) : impl_(std::make_unique<Impl>(target)) {}
PendingFile::~PendingFile() = default;

const QString& PendingFile::path() const
{
    return impl_->temp ? impl_->temp->path() : impl_->target;
}

const QString& PendingFile::target() const
{
    return impl_->target;
}

void PendingFile::startFlush()
{
    if (impl_->temp)
        impl_->temp->startFlush();
}

void PendingFile::flush()
{
    if (impl_->temp)
        impl_->temp->flush();
}

void PendingFile::commit(FolderSync sync)
{
    if (impl_->temp)
        impl_->temp->commit(impl_->target, sync == FolderSync::Now);
}

bool WriteNewFile(const QString& target, const std::function<void(const QString& temp)>& write,
                  const std::function<void()>& whileLocked)
{
    TempFile temp(target);
    write(temp.path());
    if (!temp.commitNew(target))
        return false;
    if (whileLocked)
        whileLocked();
    return true;
}

int RemoveStaleTempFiles(const QString& folder)
{
    int removed = 0;
    const QStringList names = QDir(folder).entryList({kTempPrefix + u'*' + kTempSuffix},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = PathJoin(folder, name);
#ifdef _WIN32
        // A temporary file in use cannot be deleted here; an old one that can
        // is a leftover.
        if (QFileInfo(path).lastModified() < QDateTime::currentDateTime().addSecs(-10 * 60) && QFile::remove(path))
            ++removed;
#else
        // Its writer holds a lock on it while it lives; a lock we can take
        // means the writer is gone. Where the file system has no locks, the
        // file is left alone. Not blocking: a pipe given such a name would
        // wait for a writer for ever.
        // Nor through a link named like one: what it points to is not ours.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
        ::close(fd);
#endif
    }
    return removed;
}

Outcome FolderWritable(const QString& folder)
{
    // What a file of an export needs: to be made, written and flushed.
    const QString trial = TempNameBeside(PathAddSlash(folder) + QStringLiteral("x"));
    int code = 0;
#ifdef _WIN32
    QFile f(trial);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(QByteArray(4096, '\0')) != 4096 || !f.flush()) {
        code = int(GetLastError());
    }
    f.close();
    QFile::remove(trial);
    const bool denied = code == ERROR_ACCESS_DENIED, readOnly = code == ERROR_WRITE_PROTECT,
               full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
#else
    const QByteArray name = QFile::encodeName(trial);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        code = errno;
    } else {
        const QByteArray block(4096, '\0');
        if (::write(fd, block.constData(), size_t(block.size())) != block.size() || ::fsync(fd) != 0)
            code = errno != 0 ? errno : ENOSPC;
        ::close(fd);
        ::unlink(name.constData());
    }
    const bool denied = code == EACCES || code == EPERM, readOnly = code == EROFS,
               full = code == ENOSPC || code == EDQUOT;
#endif
    if (code == 0)
        return true;
    const QString problem = denied ? QStringLiteral("没有写入权限") : readOnly ? QStringLiteral("磁盘只读")
                          : full   ? QStringLiteral("磁盘已满")
                                   : QStringLiteral("无法写入文件");
    return Failure(problem).during(QStringLiteral("write"), folder).withDetail(SystemErrorText(code));
}

} // namespace billscan
