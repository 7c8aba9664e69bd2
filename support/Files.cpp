/*
 * Removes, compares, renames, copies and writes files, through Win32 calls on Windows and POSIX
 * calls elsewhere. Failures travel in two ways: removing and renaming return an Outcome that holds
 * a Failure with the path and reason, while copying and writing throw the Failure. The two
 * comparisons answer only yes or no, and SyncFolder reports nothing. No state is kept between
 * calls. On POSIX a rename does not flush the folder's entries, so a caller that needs the new
 * name to last calls SyncFolder afterwards.
 */
#include "Files.h"

#include "SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace billscan {

namespace {

Outcome ForceRemove(const QString& path)
{
    // The permission bits are added to the existing ones, and the reason reported is that of the
    // second attempt.
    QFile file(path);
    if (file.remove())
        return true;
    // A read-only file: make it writable and try again.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    if (file.remove())
        return true;
    return Failure(QStringLiteral("cannot remove %1: %2").arg(path, file.errorString()))
        .during(QStringLiteral("remove"), path)
        .withDetail(file.errorString());
}

#ifdef _WIN32
// The pointer leads into path's own buffer. A temporary argument lives only to the end of the full
// expression, so call this inside the system call's argument list and never store the result.
LPCWSTR Wide(const QString& path)
{
    return reinterpret_cast<LPCWSTR>(path.utf16());
}
#endif

} // namespace

Outcome RemoveFile(const QString& path)
{
    // A folder fails this test too and is never passed on to ForceRemove.
    if (!QFileInfo(path).isFile())
        return Failure(QStringLiteral("cannot remove %1: no such file").arg(path)).during(QStringLiteral("remove"), path);
    return ForceRemove(path);
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
#ifdef _WIN32
    const auto identity = [](const QString& path, BY_HANDLE_FILE_INFORMATION& info) {
        // Access 0 asks for attributes only, and the backup flag is what lets a folder be opened.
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
    // A file index is unique only within its volume, so the serial number must match as well.
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
        && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x {}, y {};
    // stat follows links, so a link and the file it leads to compare equal.
    if (::stat(QFile::encodeName(a).constData(), &x) != 0 || ::stat(QFile::encodeName(b).constData(), &y) != 0)
        return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

// A taken name carries the code kNameTaken, which lets a caller tell it from failures that carry
// the system's text.
Outcome RenameIfFree(const QString& source, const QString& target)
{
    const auto taken = [&] {
        return Failure(QStringLiteral("cannot rename %1 to %2: the name is taken").arg(source, target))
            .during(QStringLiteral("rename"), target)
            .withCode(kNameTaken);
    };
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced.
    if (MoveFileExW(Wide(QDir::toNativeSeparators(source)), Wide(QDir::toNativeSeparators(target)),
                    MOVEFILE_WRITE_THROUGH))
        return true;
    // Read at once, before another call can overwrite it.
    const int code = int(GetLastError());
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return taken();
#else
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(target);
    // The kernel checks and renames in one step, so of two writers racing for a name one gets
    // EEXIST.
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        // A file system that does not take the flag (some network and FUSE
        // ones): look first. Only another program could slip a file in.
        struct stat st {};
        // lstat also sees a dangling link, which rename would replace.
        if (::lstat(to.constData(), &st) == 0)
            return taken();
        rc = ::rename(from.constData(), to.constData());
    }
    if (rc == 0)
        return true;
    // Saved before the message is built, since later calls may change errno.
    const int code = errno;
    if (code == EEXIST)
        return taken();
#endif
    const QString system = SystemErrorText(code);
    return Failure(QStringLiteral("cannot rename %1 to %2: %3").arg(source, target, system))
        .during(QStringLiteral("rename"), target)
        .withDetail(system);
}

bool OnSameDisk(const QString& a, const QString& b)
{
#ifdef _WIN32
    Q_UNUSED(a);
    Q_UNUSED(b);
    return true;
#else
    struct stat x {}, y {};
    // A path that cannot be examined counts as the same disk, so true does not promise that a
    // rename will work.
    if (::stat(QFile::encodeName(a).constData(), &x) != 0 || ::stat(QFile::encodeName(b).constData(), &y) != 0)
        return true;
    return x.st_dev == y.st_dev;
#endif
}

void SyncFolder(const QString& folder)
{
#ifndef _WIN32
    // An empty folder stands for the current one.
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

// The source is opened first, so an unreadable one leaves target untouched. The two must be
// different files, because opening target empties it. A failure midway leaves target incomplete.
void CopyFileContents(const QString& source, const QString& target)
{
    SystemFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    SystemFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        // With full reads, 2,621,440 bytes take two passes of 1,048,576 and one of 524,288; the
        // next read returns 0 and ends the loop.
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            throw Failure(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (n == 0)
            break;
        // A short write counts as a failure.
        if (out.write(buffer.constData(), n) != n)
            throw Failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
}

void WriteFileContents(const QString& target, const QByteArray& bytes)
{
    SystemFile out(target);
    // Empty bytes succeed (0 written, 0 expected) and leave an empty file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

} // namespace billscan
