/*
 * Creates missing folders from the top of a path down, one level at a time. The one-argument
 * overload supplies the native path style and the real file system; the other holds the path rules
 * and reaches the disk only through the FolderOps it is given. Errors come back from makeFolder as
 * an Outcome and leave as a thrown Failure. Folders made before a failure stay in place.
 */
#include "FolderCreate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace billscan {

namespace {

class RealOps : public FolderOps {
public:
    bool fileExists(const QString& path) override
    {
        QFileInfo fi(path);
        return fi.exists() && !fi.isDir();
    }
    bool folderExists(const QString& path) override { return QFileInfo(path).isDir(); }
    Outcome makeFolder(const QString& path) override
    {
#ifdef _WIN32
        if (CreateDirectoryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), nullptr))
            return true;
        const QString system = SystemErrorText(int(GetLastError()));
#else
        if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
            return true;
        // The error code is read before the isDir query below, whose own system calls could
        // overwrite it.
        const QString system = SystemErrorText(errno);
#endif
        if (QFileInfo(path).isDir())
            return true;   // made by someone else meanwhile
        return Failure(system).during(QStringLiteral("create folder"), path).withDetail(system);
    }
};

} // namespace

FolderOps& RealFolderOps()
{
    static RealOps ops;
    return ops;
}

void FolderCreate(const QString& path)
{
    FolderCreate(path, NativePathStyle(), RealFolderOps());
}

void FolderCreate(const QString& path, PathStyle style, FolderOps& ops)
{
    if (path.isEmpty())
        throw Failure(QStringLiteral("Path not found")).during(QStringLiteral("create folder"), path);
    // A dot anywhere only picks which early exit is tried. An existing folder "/a.b/c" misses both
    // and walks the loop, which creates nothing because each level is found.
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
        if (ops.folderExists(folder))
            return;
        const Outcome made = ops.makeFolder(folder);
        if (made)
            return;
        const QString reason = made.failure().detail();
        throw Failure(QStringLiteral("Path/File access error: ") + folder
                      + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')'))
            .during(QStringLiteral("create folder"), folder)
            .withDetail(reason);
    };
    QString built;
    qsizetype first;
    const QString unc = QString(sep) + sep;
    if (style == PathStyle::Windows && p.startsWith(unc)) {
        // "\\srv\share\x" splits into "", "", "srv", "share", "x", so fewer than four parts means
        // no share was given. The server is never created; building starts at the share, index 3.
        if (parts.size() < 4)
            throw Failure(QStringLiteral("Bad file name or number")).during(QStringLiteral("create folder"), path);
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
        // Only the last element can be a file name: "/a/b.c" creates just "/a", while "/a/b.c/"
        // ends in an empty element, so "b.c" is created as a folder.
        if (last && parts[i].contains(u'.'))
            return;
        if (parts[i].isEmpty())
            continue;   // doubled or trailing separator: the same folder again
        make(built);
    }
}

} // namespace billscan
