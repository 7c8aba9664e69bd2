#include "FileOps.h"

#include "DoEvents.h"
#include "Globals.h"
#include "Prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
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
    bool makeFolder(const QString& path) override { return QDir().mkdir(path); }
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

QString CopyErrorText(const QString& description, const QString& source, const QString& target)
{
    return description + u'\r' + source + u'\r' + target;
}

} // namespace

FolderOps& RealFolderOps()
{
    static RealOps ops;
    return ops;
}

bool FileDelete(const QString& path)
{
    const bool ok = QFileInfo(path).isFile() && ForceRemove(path);
    DoEvents();
    return ok;
}

bool FlushToDisk(const QString& path)
{
#ifdef _WIN32
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    return ok;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

namespace {
void FlushFolder(const QString& folder)
{
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}
} // namespace

bool ReplaceFile(const QString& source, const QString& target)
{
    if (!FlushToDisk(source))
        return false;
#ifdef _WIN32
    const bool ok = MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()), reinterpret_cast<LPCWSTR>(target.utf16()),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        // A read-only target refuses to be replaced.
        SetFileAttributesW(reinterpret_cast<LPCWSTR>(target.utf16()), FILE_ATTRIBUTE_NORMAL);
        return MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()), reinterpret_cast<LPCWSTR>(target.utf16()),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    return ok;
#else
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    FlushFolder(ParentFolder(target));
    return true;
#endif
}

namespace {
const QString kTempPrefix = QStringLiteral(".~billscan-");
const QString kTempSuffix = QStringLiteral(".part");
} // namespace

bool IsTempFileName(const QString& name)
{
    return name.startsWith(kTempPrefix) && name.endsWith(kTempSuffix);
}

QString TempPathFor(const QString& target)
{
    const QString unique = QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    return ParentFolder(target) + kTempPrefix + unique + kTempSuffix;
}

bool DialogFileCopy(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isFile())
        return false;
    QString temp;
    try {
        const QString parent = ParentFolder(target);
        if (!parent.isEmpty())
            FolderCreate(PathAddSlash(StripTrailingSlash(parent)));
        temp = TempPathFor(target);
        QFile in(source);
        if (!QFile::copy(source, temp))
            throw FileError("The file could not be copied.");
        QFile::setPermissions(temp, QFile::permissions(temp) | QFileDevice::WriteOwner | QFileDevice::WriteUser);
        if (!ReplaceFile(temp, target)) {
            // Some platforms will not rename over a read-only file.
            if (QFileInfo::exists(target) && !ForceRemove(target))
                throw FileError("The target file could not be replaced.");
            if (!ReplaceFile(temp, target))
                throw FileError("The copy could not be given the target's name.");
        }
        DoEvents();
        return true;
    } catch (const std::exception& e) {
        if (!temp.isEmpty())
            QFile::remove(temp);
        ShowMessage({CopyErrorText(QString::fromLocal8Bit(e.what()), source, target), QStringLiteral("DialogFileCopy"),
                     MessageIcon::None, MessageButtons::Ok});
        return false;
    }
}

bool FileMove(const QString& source, const QString& target, bool showMessage)
{
    try {
        if (DialogFileCopy(source, target))
            return FileDelete(source);
        return false;
    } catch (const std::exception& e) {
        if (showMessage)
            ShowMessage({CopyErrorText(QString::fromLocal8Bit(e.what()), source, target), QStringLiteral("FileMove"),
                         MessageIcon::None, MessageButtons::Ok});
        return false;
    }
}

bool RenameFile(const QString& source, const QString& target)
{
    try {
        return FileMove(source, target, true);
    } catch (const std::exception& e) {
        ShowMessage({QStringLiteral("RenameFile Err:") + QString::fromLocal8Bit(e.what()) + QStringLiteral(" FileName:")
                         + source,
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
        throw FileError("Path not found");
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

    QString built;
    qsizetype first;
    const QString unc = QString(sep) + sep;
    if (style == PathStyle::Windows && p.startsWith(unc)) {
        if (parts.size() < 4)
            throw FileError("Bad file name or number");
        built = unc + parts[2];
        first = 3;
    } else {
        built = parts[0];
        first = 1;
        // A relative path starts with a folder of its own, not a drive or
        // the root: it may need creating too.
        const bool drive = style == PathStyle::Windows && built.size() == 2 && built[1] == u':';
        if (!built.isEmpty() && !drive && !ops.folderExists(built) && !ops.makeFolder(built))
            throw FileError(("Path/File access error: " + built).toLocal8Bit().toStdString());
    }
    for (qsizetype i = first; i < parts.size(); ++i) {
        built += sep + parts[i];
        const bool last = i == parts.size() - 1;
        if (last && parts[i].contains(u'.'))
            return;
        if (parts[i].isEmpty())
            continue;   // doubled or trailing separator: the same folder again
        if (!ops.folderExists(built) && !ops.makeFolder(built))
            throw FileError(("Path/File access error: " + built).toLocal8Bit().toStdString());
    }
}

} // namespace billscan
