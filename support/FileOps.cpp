#include "FileOps.h"

#include "DoEvents.h"
#include "Globals.h"
#include "Prompter.h"
#include "SystemFile.h"
#include "WriteLog.h"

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

class RealOps : public FolderOps {
public:
    bool fileExists(const QString& path) override
    {
        QFileInfo fi(path);
        return fi.exists() && !fi.isDir();
    }
    bool folderExists(const QString& path) override { return QFileInfo(path).isDir(); }
    bool makeFolder(const QString& path) override
    {
#ifdef _WIN32
        if (CreateDirectoryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), nullptr))
            return true;
        error_ = SystemErrorText(int(GetLastError()));
#else
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return true;
        error_ = SystemErrorText(errno);
#endif
        return QFileInfo(path).isDir();   // made by someone else meanwhile
    }
    QString lastError() override { return error_; }

private:
    QString error_;
};

bool ForceRemove(const QString& path)
{
    if (QFile::remove(path))
        return true;
    // A read-only file: make it writable and try again.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    return QFile::remove(path);
}

QString ParentFolder(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(PathSep()));
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString FileNameOf(const QString& path)
{
    return path.mid(ParentFolder(path).size());
}

QString CopyErrorText(const QString& description, const QString& source, const QString& target)
{
    return description + u'\r' + source + u'\r' + target;
}

[[noreturn]] void ThrowSystem(const QString& what, const QString& path, int code)
{
    throw FileError(QStringLiteral("%1 %2: %3").arg(what, path, SystemErrorText(code)));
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
// FileError with the system's reason.
void FlushOpenFile(OpenFile file, const QString& path)
{
#ifdef _WIN32
    if (!FlushFileBuffers(file))
        ThrowSystem(QStringLiteral("cannot flush"), path, int(GetLastError()));
#else
    if (::fsync(file) != 0)
        ThrowSystem(QStringLiteral("cannot flush"), path, errno);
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
                ThrowSystem(QStringLiteral("cannot create"), path_, code);
#else
            fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                ::flock(fd_, LOCK_EX | LOCK_NB);   // where locks exist; see RemoveStaleTempFiles
                return;
            }
            if (errno != EEXIST || attempt > 8)
                ThrowSystem(QStringLiteral("cannot create"), path_, errno);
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
            ThrowSystem(QStringLiteral("cannot replace"), target, code);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (const int code = MoveOver(path_, target))
            ThrowSystem(QStringLiteral("cannot replace"), target, code);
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

void CopyFileContents(const QString& source, const QString& target)
{
    SystemFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    SystemFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            throw FileError(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            throw FileError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
}

void WriteFileContents(const QString& target, const QByteArray& bytes)
{
    SystemFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        throw FileError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

namespace {

// Both paths name the same file, spelled differently only in case: on a
// case-insensitive file system that is a rename to the new case.
bool CaseOnlyChange(const QString& source, const QString& target)
{
    return source != target && source.compare(target, Qt::CaseInsensitive) == 0;
}

void RenameInPlace(const QString& source, const QString& target)
{
#ifdef _WIN32
    if (!MoveFileExW(Wide(QDir::toNativeSeparators(source)), Wide(QDir::toNativeSeparators(target)),
                     MOVEFILE_WRITE_THROUGH))
        ThrowSystem(QStringLiteral("cannot rename"), source, int(GetLastError()));
#else
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        ThrowSystem(QStringLiteral("cannot rename"), source, errno);
#endif
}

} // namespace

FolderOps& RealFolderOps()
{
    static RealOps ops;
    return ops;
}

bool FileDelete(const QString& path)
{
    const bool ok = RemoveFile(path);
    DoEvents();
    return ok;
}

bool RemoveFile(const QString& path)
{
    return QFileInfo(path).isFile() && ForceRemove(path);
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
#ifdef _WIN32
    const auto identity = [](const QString& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = CreateFileW(Wide(QDir::toNativeSeparators(path)), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    if (!identity(a, x) || !identity(b, y))
        return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
        && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x {}, y {};
    if (::stat(QFile::encodeName(a).constData(), &x) != 0 || ::stat(QFile::encodeName(b).constData(), &y) != 0)
        return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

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
    TempFile temp;
    explicit Impl(const QString& t) : target(t), temp(t) {}
};

PendingFile::PendingFile(const QString& target) : impl_(std::make_unique<Impl>(target)) {}
PendingFile::~PendingFile() = default;

const QString& PendingFile::path() const
{
    return impl_->temp.path();
}

const QString& PendingFile::target() const
{
    return impl_->target;
}

void PendingFile::startFlush()
{
    impl_->temp.startFlush();
}

void PendingFile::flush()
{
    impl_->temp.flush();
}

void PendingFile::commit(FolderSync sync)
{
    impl_->temp.commit(impl_->target, sync == FolderSync::Now);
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

RenameOutcome RenameIfFree(const QString& source, const QString& target, QString* reason)
{
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    if (MoveFileExW(Wide(QDir::toNativeSeparators(source)), Wide(QDir::toNativeSeparators(target)),
                    MOVEFILE_WRITE_THROUGH))
        return RenameOutcome::Renamed;
    const int code = int(GetLastError());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return RenameOutcome::TargetExists;
#else
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(target);
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system that does not take the flag (some network and FUSE
        // ones): look first. Only another program could slip a file in.
        struct stat st {};
        if (::lstat(to.constData(), &st) == 0)
            return RenameOutcome::TargetExists;
        rc = ::rename(from.constData(), to.constData());
    }
    if (rc == 0)
        return RenameOutcome::Renamed;
    const int code = errno;
    if (code == EEXIST)
        return RenameOutcome::TargetExists;
#endif
    if (reason)
        *reason = SystemErrorText(code);
    return RenameOutcome::Failed;
}

bool OnSameDisk(const QString& a, const QString& b)
{
#ifdef _WIN32
    Q_UNUSED(a);
    Q_UNUSED(b);
    return true;
#else
    struct stat x {}, y {};
    if (::stat(QFile::encodeName(a).constData(), &x) != 0 || ::stat(QFile::encodeName(b).constData(), &y) != 0)
        return true;
    return x.st_dev == y.st_dev;
#endif
}

void SyncFolder(const QString& folder)
{
#ifndef _WIN32
    const int dir = ::open(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    Q_UNUSED(folder);
#endif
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

Outcome DialogFileCopy(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isFile())
        return false;
    try {
        // Copying a file onto itself through a temporary file "succeeds", and
        // a move or an export would then delete the only copy.
        if (SameFile(source, target))
            throw FileError(QStringLiteral("源文件与目标文件是同一个文件，不能复制。"));
        const QString parent = ParentFolder(target);
        if (!parent.isEmpty())
            FolderCreate(PathAddSlash(StripTrailingSlash(parent)));
        WriteThroughTemp(target, [&](const QString& temp) { CopyFileContents(source, temp); });
        DoEvents();
        return true;
    } catch (const std::exception& e) {
        const QString description = Describe(e);
        WriteLog(QStringLiteral("DialogFileCopy-") + description + QStringLiteral(" FileName:") + source
                     + QStringLiteral(" -> ") + target,
                 gAppTitle);
        ShowMessage({CopyErrorText(description, source, target), QStringLiteral("DialogFileCopy"), MessageIcon::None,
                     MessageButtons::Ok});
        return Outcome::Failed(description);
    }
}

bool FileMove(const QString& source, const QString& target, bool showMessage)
{
    try {
        if (QFileInfo(source).isFile() && SameFile(source, target)) {
            if (CaseOnlyChange(source, target))
                RenameInPlace(source, target);
            return true;   // already where it was asked to go
        }
        if (DialogFileCopy(source, target))
            return FileDelete(source);
        return false;
    } catch (const std::exception& e) {
        if (showMessage)
            ShowMessage({CopyErrorText(Describe(e), source, target), QStringLiteral("FileMove"), MessageIcon::None,
                         MessageButtons::Ok});
        return false;
    }
}

bool RenameFile(const QString& source, const QString& target)
{
    try {
        return FileMove(source, target, true);
    } catch (const std::exception& e) {
        ShowMessage({QStringLiteral("RenameFile Err:") + Describe(e) + QStringLiteral(" FileName:") + source,
                     gAppTitle, MessageIcon::None, MessageButtons::Ok});
        return false;
    }
}

void FolderCreate(const QString& path)
{
    FolderCreate(path, NativePathStyle(), RealFolderOps());
}

void FolderCreate(const QString& path, PathStyle style, FolderOps& ops)
{
    if (path.isEmpty())
        throw FileError(QStringLiteral("Path not found"));
    const bool hasDot = path.contains(u'.');
    if (hasDot && ops.fileExists(path))
        return;
    if (!hasDot && ops.folderExists(path))
        return;

    QString p = path;
    if (style == PathStyle::Windows)
        p.replace(u'/', u'\\');   // Windows accepts both separators
    const QChar sep = PathSep(style);
    const QStringList parts = p.split(sep, Qt::KeepEmptyParts);
    if (parts.size() == 1)
        return;

    const auto make = [&ops](const QString& folder) {
        if (ops.folderExists(folder) || ops.makeFolder(folder))
            return;
        const QString reason = ops.lastError();
        throw FileError(QStringLiteral("Path/File access error: ") + folder
                        + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')'));
    };
    QString built;
    qsizetype first;
    const QString unc = QString(sep) + sep;
    if (style == PathStyle::Windows && p.startsWith(unc)) {
        if (parts.size() < 4)
            throw FileError(QStringLiteral("Bad file name or number"));
        built = unc + parts[2];
        first = 3;
    } else {
        built = parts[0];
        first = 1;
        // A relative path starts with a folder of its own, not a drive or
        // the root: it may need creating too.
        const bool drive = style == PathStyle::Windows && built.size() == 2 && built[1] == u':';
        if (!built.isEmpty() && !drive)
            make(built);
    }
    for (qsizetype i = first; i < parts.size(); ++i) {
        built += sep + parts[i];
        const bool last = i == parts.size() - 1;
        if (last && parts[i].contains(u'.'))
            return;
        if (parts[i].isEmpty())
            continue;   // doubled or trailing separator: the same folder again
        make(built);
    }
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
