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

bool IsOtherDisk(int code)
{
#ifdef _WIN32
    return code == ERROR_NOT_SAME_DEVICE;
#else
    return code == EXDEV;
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
// FileError with the system's reason.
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
        QString reason;
        switch (RenameIfFree(path_, target, &reason)) {
        case RenameOutcome::TargetExists:
            return false;
        case RenameOutcome::Failed:
            throw FileError(QStringLiteral("cannot create %1: %2").arg(target, reason));
        case RenameOutcome::Renamed:
            break;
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

struct TakenFile::Impl {
    QString home;   // its own name
    QString path;   // the temporary name it lies under
    qint64 size = 0;
    bool moved = false;   // moved on, or no longer ours: nothing to put back
    bool flushed = false;
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif

    ~Impl()
    {
#ifdef _WIN32
        closeFile();
#endif
        // Back under its own name while still locked, unless a file has
        // taken that name meanwhile (one made since is as good).
        if (!moved && RenameIfFree(path, home) != RenameOutcome::Renamed)
            QFile::remove(path);
#ifndef _WIN32
        if (fd >= 0)
            ::close(fd);
#endif
    }

#ifdef _WIN32
    void closeFile()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
#endif

    void flush()
    {
#ifdef _WIN32
        if (!flushed)
            FlushOpenFile(handle, path);
#else
        if (!flushed)
            FlushOpenFile(fd, path);
#endif
        flushed = true;
    }

    // Flushes, then moves it to target (replacing a file of that name); on
    // another disk, copies it through a temporary file there and removes it.
    void moveTo(const QString& target, bool syncFolder)
    {
        flush();
#ifdef _WIN32
        closeFile();
#endif
        const int code = MoveOver(path, target);
        if (code != 0 && !IsOtherDisk(code))
            ThrowFileError(QStringLiteral("cannot replace"), target, code);
        if (code != 0) {
            TempFile copy(target);
            CopyFileContents(path, copy.path());
            copy.commit(target, syncFolder);
            QFile::remove(path);
        } else if (syncFolder) {
            SyncFolder(ParentFolder(target));
        }
        moved = true;
    }
};

TakenFile::TakenFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TakenFile::~TakenFile() = default;

std::unique_ptr<TakenFile> TakenFile::take(const QString& path)
{
    auto impl = std::make_unique<Impl>();
    impl->home = path;
    impl->moved = true;   // until it is under the new name
    for (int attempt = 0;; ++attempt) {
        impl->path = TempNameBeside(path);
        const RenameOutcome renamed = RenameIfFree(path, impl->path);
        if (renamed == RenameOutcome::Renamed)
            break;
        if (renamed == RenameOutcome::Failed || attempt > 8)
            return nullptr;   // no such file, or not ours to move
    }
    impl->moved = false;
#ifdef _WIN32
    // Not shared for deleting: a clean-up of old temporary files leaves it.
    impl->handle = CreateFileW(Wide(QDir::toNativeSeparators(impl->path)), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    if (impl->handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(impl->handle, &size))
        return nullptr;   // put back
    impl->size = qint64(size.QuadPart);
#else
    const QByteArray name = QFile::encodeName(impl->path);
    // Not through a link: only a file of ours is moved on.
    impl->fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened {}, named {};
    if (impl->fd < 0 || ::fstat(impl->fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return nullptr;   // put back
    if (::flock(impl->fd, LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    // A clean-up in another process may have removed it between the rename
    // and the lock: then the name is no longer this file's.
    if (::stat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        impl->moved = true;
        return nullptr;
    }
    impl->size = qint64(opened.st_size);
#endif
    return std::unique_ptr<TakenFile>(new TakenFile(std::move(impl)));
}

const QString& TakenFile::path() const
{
    return impl_->path;
}

qint64 TakenFile::size() const
{
    return impl_->size;
}

bool TakenFile::read(const std::function<void(const char* data, qsizetype size)>& chunk) const
{
    QByteArray buffer(qsizetype(std::min<qint64>(impl_->size, 1 << 20)) + 1, Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = DWORD(offset & 0xffffffff);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(impl_->handle, buffer.data(), DWORD(buffer.size()), &got, &at)
            && GetLastError() != ERROR_HANDLE_EOF)
            return false;
        const qint64 n = qint64(got);
#else
        const ssize_t n = ::pread(impl_->fd, buffer.data(), size_t(buffer.size()), off_t(offset));
        if (n < 0)
            return false;
#endif
        if (n == 0)
            return offset == impl_->size;
        offset += n;
        if (offset > impl_->size)
            return false;   // grown under us: not the file that was taken
        chunk(buffer.constData(), qsizetype(n));
    }
}

struct PendingFile::Impl {
    QString target;
    std::optional<TempFile> temp;
    std::unique_ptr<TakenFile> taken;
    explicit Impl(const QString& t) : target(t) { temp.emplace(t); }
    Impl(std::unique_ptr<TakenFile> file, const QString& t) : target(t), taken(std::move(file)) {}
};

PendingFile::PendingFile(const QString& target) : impl_(std::make_unique<Impl>(target)) {}
PendingFile::PendingFile(std::unique_ptr<TakenFile> file, const QString& target)
    : impl_(std::make_unique<Impl>(std::move(file), target))
{
}
PendingFile::~PendingFile() = default;

const QString& PendingFile::path() const
{
    return impl_->temp ? impl_->temp->path() : impl_->taken->path();
}

const QString& PendingFile::target() const
{
    return impl_->target;
}

void PendingFile::startFlush()
{
    if (impl_->temp)
        impl_->temp->startFlush();
    // A taken file was flushed when it was made: its flush waits for nothing.
}

void PendingFile::flush()
{
    if (impl_->temp)
        impl_->temp->flush();
    else
        impl_->taken->impl_->flush();
}

void PendingFile::commit(FolderSync sync)
{
    if (impl_->temp)
        impl_->temp->commit(impl_->target, sync == FolderSync::Now);
    else
        impl_->taken->impl_->moveTo(impl_->target, sync == FolderSync::Now);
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

QString FolderWriteProblem(const QString& folder, QString* systemText)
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
        return {};
    if (systemText)
        *systemText = SystemErrorText(code);
    return denied ? QStringLiteral("没有写入权限") : readOnly ? QStringLiteral("磁盘只读")
         : full   ? QStringLiteral("磁盘已满")
                  : QStringLiteral("无法写入文件");
}

} // namespace billscan
