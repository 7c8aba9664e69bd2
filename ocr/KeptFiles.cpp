#include "KeptFiles.h"

#include "TempFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace billscan {

namespace {

constexpr int kKeyLength = 64;   // SHA-256 in hex

} // namespace

bool IsPageKey(const QString& key)
{
    if (key.size() != kKeyLength)
        return false;
    for (QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

bool IsLinkedElsewhere(const QString& folder)
{
    return QFileInfo(folder).isSymLink();
}

void MakeKeptFolder(const QString& folder)
{
    if (IsLinkedElsewhere(folder))
        throw Failure(QStringLiteral("not a folder of the batch: ") + QDir::toNativeSeparators(folder));
    const QFileInfo info(folder);
    if (info.isDir())
        return;
    if (!QDir(info.path()).mkdir(info.fileName()) && !QFileInfo(folder).isDir())
        throw Failure(QStringLiteral("cannot create the folder ") + QDir::toNativeSeparators(folder));
#ifdef _WIN32
    // A leading dot hides nothing in Explorer.
    const QString native = QDir::toNativeSeparators(folder);
    const auto* wide = reinterpret_cast<LPCWSTR>(native.utf16());
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(wide, attributes | FILE_ATTRIBUTE_HIDDEN);
#endif
}

std::optional<QByteArray> ReadKeptFile(const QString& path, qint64 maxBytes)
{
    const QFileInfo info(path);
    // Nothing through a link: not the file's, not its store folder's (a
    // store folder made a link to somewhere outside the batch).
    if (!info.isFile() || info.isSymLink() || info.size() > maxBytes || IsLinkedElsewhere(info.absolutePath()))
        return std::nullopt;
    QFile file;
#ifdef _WIN32
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
#else
    // A link put in its place after the look above is not followed either.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
#endif
    // Read into a buffer of the file's own size: asked for maxBytes at once,
    // the read maps and faults in that much memory for every file, however
    // small. The size is the open file's, not the name's: one a writer
    // renamed into place since the check above is read whole all the same.
    const qint64 size = file.size();
    if (size < 0 || size > maxBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 read = file.read(bytes.data() + got, size - got);
        if (read <= 0)
            return std::nullopt;   // cut short under us
        got += read;
    }
    // Something appended under us: not a file a store leaves.
    char more = 0;
    if (file.read(&more, 1) != 0)
        return std::nullopt;
    return bytes;
}

int RemoveKeptFiles(const QString& folder, const QStringList& paths)
{
    int removed = 0;
    // No folder, nothing kept: an export drops each bill's keys as the bill
    // leaves and all of them again once it ends, by when the folder has
    // usually gone with the last file, and a batch whose words were never
    // read has no folder for them at all.
    if (IsLinkedElsewhere(folder) || !QFileInfo(folder).isDir())
        return removed;
    for (const QString& path : paths)
        if (!path.isEmpty() && QFile::remove(path))
            ++removed;
    // Tried whatever was removed: a store that failed on a full disk, or was
    // killed, leaves the folder empty.
    if (!paths.isEmpty())
        QDir().rmdir(folder);
    return removed;
}

int RemoveAllKeptFiles(const QString& folder, const QString& suffix)
{
    int removed = 0;
    if (IsLinkedElsewhere(folder) || !QFileInfo(folder).isDir())
        return removed;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden))
        if (IsPageKey(name.chopped(suffix.size())) && QFile::remove(dir.filePath(name)))
            ++removed;
    RemoveStaleTempFiles(folder);
    QDir().rmdir(folder);
    return removed;
}

} // namespace billscan
