#include "Trash.h"

#include "Failure.h"
#include "Files.h"
#include "TempFiles.h"
#include "Globals.h"
#include "PathUtil.h"
#include "WriteLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace billscan {

namespace {

const QString kOldLinkPrefix = QStringLiteral(".~billscan-trash-");
const QString kInfoSuffix = QStringLiteral(".trashinfo");
const QString kFiles = QStringLiteral("files");
const QString kInfo = QStringLiteral("info");

// The absolute path of a file with its folder's links resolved: what the
// trash records as where the file was.
QString RealPath(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : PathJoin(folder, info.fileName());
}

// "B0005.tif", then "B0005.2.tif", "B0005.3.tif": a name that is taken gets
// a number before its extension, so the file still opens as what it is.
QString NumberedName(const QString& name, int n)
{
    if (n == 1)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) + u'.' + QString::number(n) + name.mid(dot)
                   : name + u'.' + QString::number(n);
}

QString Reason(const QString& path, const QString& why)
{
    return path + QStringLiteral("：") + why;
}

#ifndef _WIN32

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

bool Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0;
}

// The device that path is on, or would be on once made: that of its nearest
// existing ancestor.
bool DeviceOf(QString path, dev_t& dev)
{
    for (;;) {
        struct stat st {};
        if (::stat(Native(path).constData(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        const qsizetype cut = path.lastIndexOf(u'/');
        if (path.isEmpty() || path == u"/")
            return false;
        path = cut <= 0 ? QStringLiteral("/") : path.left(cut);
    }
}

// The mount point of the file system that holds the (canonical) folder: the
// highest folder above it on the same device.
QString TopDirOf(QString folder, dev_t dev)
{
    while (folder != u"/" && !folder.isEmpty()) {
        const qsizetype cut = folder.lastIndexOf(u'/');
        const QString parent = cut <= 0 ? QStringLiteral("/") : folder.left(cut);
        struct stat st {};
        if (::stat(Native(parent).constData(), &st) != 0 || st.st_dev != dev)
            break;
        folder = parent;
    }
    return folder;
}

// Makes every missing folder of path with the given mode; false with the
// reason when one cannot be made or something else has its name.
bool MakeFolders(const QString& path, mode_t mode, QString& why)
{
    struct stat st {};
    if (::stat(Native(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = Reason(path, QStringLiteral("不是文件夹"));
        return false;
    }
    const qsizetype cut = path.lastIndexOf(u'/');
    if (cut > 0 && !MakeFolders(path.left(cut), mode, why))
        return false;
    if (::mkdir(Native(path).constData(), mode) != 0 && errno != EEXIST) {
        why = Reason(path, SystemErrorText(errno));
        return false;
    }
    if (::stat(Native(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = Reason(path, QStringLiteral("不是文件夹"));
        return false;
    }
    return true;
}

// A trash directory at a file system's top: made if missing, and used only
// when it is a real directory (no link) of this user.
bool TopTrashReady(const QString& path, QString& why)
{
    const QByteArray native = Native(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        why = Reason(path, SystemErrorText(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = Reason(path, QStringLiteral("不是文件夹"));
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = Reason(path, QStringLiteral("不属于当前用户"));
        return false;
    }
    return true;
}

// The shared .Trash of a file system's top, as an administrator makes it:
// a directory, not a link, with the sticky bit.
bool IsSharedTopTrash(const QString& path)
{
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

#else

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

#endif

// Makes the trash folder with its files/ and info/ ready to take a file of
// the device the batch is on; false with the reason.
bool Prepare(const TrashFolder& trash, const QString& batchFolder, QString& why)
{
#ifndef _WIN32
    mode_t mode = 0700;
    switch (trash.kind) {
    case TrashKind::Home:
        if (!MakeFolders(trash.path, 0700, why))
            return false;
        break;
    case TrashKind::TopShared:
        if (!IsSharedTopTrash(QFileInfo(trash.path).absolutePath())) {
            why = Reason(QFileInfo(trash.path).absolutePath(), QStringLiteral("不是带粘滞位的文件夹"));
            return false;
        }
        if (!TopTrashReady(trash.path, why))
            return false;
        break;
    case TrashKind::TopOwn:
        if (!TopTrashReady(trash.path, why))
            return false;
        break;
    case TrashKind::Recovery: {
        // Made only where the rename can reach it.
        dev_t batchDev = 0, dev = 0;
        if (DeviceOf(batchFolder, batchDev) && DeviceOf(trash.path, dev) && dev != batchDev) {
            why = Reason(trash.path, QStringLiteral("与单据不在同一个磁盘上"));
            return false;
        }
        mode = 0777;   // the clerks' own folder, as the batch folder is
        if (!MakeFolders(trash.path, mode, why))
            return false;
        break;
    }
    case TrashKind::System:
        return false;
    }
    return MakeFolders(PathJoin(trash.path, kFiles), mode, why) && MakeFolders(PathJoin(trash.path, kInfo), mode, why);
#else
    Q_UNUSED(batchFolder);
    if (trash.kind != TrashKind::Recovery)
        return false;
    for (const QString& folder : {trash.path, PathJoin(trash.path, kFiles), PathJoin(trash.path, kInfo)}) {
        if (!QDir().mkpath(folder)) {
            why = Reason(folder, QStringLiteral("无法建立"));
            return false;
        }
    }
    return true;
#endif
}

// Claims a name in the trash folder with the file's complete .trashinfo,
// then renames the file to it; the .trashinfo goes again when the move
// fails. False with the reason when the file stays.
bool MoveInto(const QString& trash, const QString& source, const QString& original, TrashResult& result,
              QString& why)
{
    const QString files = PathJoin(trash, kFiles), infos = PathJoin(trash, kInfo);
    const QString name = QFileInfo(original).fileName();
    const QByteArray text = TrashInfoText(original, QDateTime::currentDateTime());
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = NumberedName(name, n);
        const QString file = PathJoin(files, candidate), info = PathJoin(infos, candidate + kInfoSuffix);
        if (Exists(file))
            continue;
        Outcome moved = false;
        const bool claimed = WriteNewFile(
            info, [&text](const QString& temp) { WriteFileContents(temp, text); },
            [&] {
                moved = RenameIfFree(source, file);
                if (!moved)
                    QFile::remove(info);   // still locked: no clean-up took it meanwhile
            });
        if (!claimed || (!moved && moved.failure().code() == kNameTaken))
            continue;
        if (!moved) {
            why = Reason(file, moved.failure().detail());
            return false;
        }
        SyncFolder(files);
        SyncFolder(QFileInfo(source).absolutePath());
        result.file = file;
        result.info = info;
        return true;
    }
    why = Reason(trash, QStringLiteral("没有空闲的文件名"));
    return false;
}

#ifndef _WIN32

// The names bills have in a trash: ours number them before the extension,
// other writers after it.
bool IsBillFileName(const QString& name)
{
    static const QRegularExpression bill(QStringLiteral("\\.(tif|fs)([-.]\\d+)?$"));
    return bill.match(name).hasMatch();
}

// A .trashinfo this program would have written for a bill of the batch (its
// Path in the batch folder, the hidden folders of earlier versions included),
// or one cut short before its Path (empty, as a kill leaves it) of a file
// named as a bill.
bool IsOurInfo(const QByteArray& text, const QString& name, const QString& batchReal)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("Path=")) {
            const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5).trimmed()));
            return path.startsWith(batchReal + u'/');
        }
    }
    return IsBillFileName(name);
}

// Removes the .trashinfo files of the trash folder that have no file beside
// them and were ours; one being written holds a lock on it until its file
// has moved in, and is left.
void CleanTrashFolder(const QString& trash, const QString& batchReal)
{
    const QString infos = PathJoin(trash, kInfo), files = PathJoin(trash, kFiles);
    if (!QFileInfo(infos).isDir())
        return;
    RemoveStaleTempFiles(infos);
    const QStringList present =
        QDir(files).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    const QSet<QString> inTrash(present.begin(), present.end());
    const QStringList names = QDir(infos).entryList({u'*' + kInfoSuffix}, QDir::Files | QDir::Hidden | QDir::System,
                                                    QDir::NoSort);
    for (const QString& name : names) {
        const QString base = name.chopped(kInfoSuffix.size());
        if (inTrash.contains(base))
            continue;
        const QByteArray info = Native(PathJoin(infos, name));
        const int fd = ::open(info.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && !Exists(PathJoin(files, base))) {
            QByteArray text(64 * 1024, Qt::Uninitialized);
            qsizetype got = 0;
            for (;;) {
                const ssize_t n = ::read(fd, text.data() + got, size_t(text.size() - got));
                if (n > 0 && (got += n) < text.size())
                    continue;
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            text.truncate(got);
            if (IsOurInfo(text, base, batchReal))
                ::unlink(info.constData());
        }
        ::close(fd);
    }
}

#endif

// The hidden folder an earlier version left when it was killed while a bill
// went to the trash: a second name of a bill still in the batch goes; any
// other file there is the only copy of a bill and goes to the trash.
void EmptyOldLinkFolder(const QString& batchFolder, const QString& folder)
{
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString aside = dir.filePath(name), inBatch = PathJoin(batchFolder, name);
        if (SameFile(aside, inBatch)) {
            QFile::remove(aside);
            continue;
        }
        const TrashResult trashed = MoveToTrash(aside, inBatch);
        WriteLog(trashed ? QStringLiteral("LoadBatch-中断的删除留下的单据已放入回收站：") + trashed.file
                         : QStringLiteral("LoadBatch-中断的删除留下的单据没能放入回收站，仍在：") + aside
                               + QStringLiteral("（") + trashed.moved.reason() + QStringLiteral("）"),
                 gAppTitle);
    }
    QDir().rmdir(folder);
}

} // namespace

QString RecoveryFolder(const QString& batchFolder)
{
    return PathJoin(QFileInfo(StripTrailingSlash(batchFolder)).absolutePath(), kRecoveryFolderName);
}

std::vector<TrashFolder> TrashFoldersFor(const QString& batchFolder)
{
    std::vector<TrashFolder> out;
#ifdef _WIN32
    out.push_back({QString(), TrashKind::System});
#else
    struct stat st {};
    if (::stat(Native(batchFolder).constData(), &st) == 0) {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        dev_t home = 0;
        if (!data.isEmpty() && DeviceOf(PathJoin(data, QStringLiteral("Trash")), home) && home == st.st_dev)
            out.push_back({PathJoin(data, QStringLiteral("Trash")), TrashKind::Home});
        // The system's root is no removable disk; a trash at its top would
        // serve no one but this program.
        const QString top = TopDirOf(QFileInfo(batchFolder).canonicalFilePath(), st.st_dev);
        if (!top.isEmpty() && top != u"/") {
            const QString uid = QString::number(::getuid());
            const QString shared = PathJoin(top, QStringLiteral(".Trash"));
            if (IsSharedTopTrash(shared))
                out.push_back({PathJoin(shared, uid), TrashKind::TopShared});
            out.push_back({PathJoin(top, QStringLiteral(".Trash-") + uid), TrashKind::TopOwn});
        }
    }
#endif
    out.push_back({RecoveryFolder(batchFolder), TrashKind::Recovery});
    return out;
}

QByteArray TrashInfoText(const QString& originalPath, const QDateTime& deleted)
{
#ifdef _WIN32
    const QByteArray bytes = QDir::fromNativeSeparators(originalPath).toUtf8();
#else
    const QByteArray bytes = QFile::encodeName(originalPath);
#endif
    return "[Trash Info]\nPath=" + bytes.toPercentEncoding("/") + "\nDeletionDate="
           + deleted.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
}

Outcome RestoreFromTrash(const TrashResult& trashed)
{
    if (!trashed || trashed.kind == TrashKind::System || trashed.original.isEmpty())
        return Failure(QStringLiteral("%1 is not in a trash that gives it back").arg(trashed.original))
            .during(QStringLiteral("restore"), trashed.original);
    if (const Outcome renamed = RenameIfFree(trashed.file, trashed.original); !renamed)
        return renamed;
    SyncFolder(QFileInfo(trashed.original).absolutePath());
    if (!trashed.info.isEmpty())
        QFile::remove(trashed.info);
    return true;
}

TrashResult MoveToTrash(const QString& path)
{
    return MoveToTrash(path, path);
}

TrashResult MoveToTrash(const QString& path, const QString& originalPath)
{
    TrashResult result;
    result.original = QFileInfo(originalPath).absoluteFilePath();
    if (!Exists(path)) {
        result.moved = Failure(Reason(path, QStringLiteral("文件不在"))).during(QStringLiteral("move to trash"), path);
        return result;
    }
    const QString batchFolder = QFileInfo(originalPath).absolutePath();
    const QString original = RealPath(originalPath);
    QStringList reasons;
    for (const TrashFolder& trash : TrashFoldersFor(batchFolder)) {
        QString why;
        try {
#ifdef _WIN32
            if (trash.kind == TrashKind::System) {
                QString inBin;
                if (QFile::moveToTrash(path, &inBin)) {
                    result.file = inBin.isEmpty() ? QStringLiteral("回收站") : inBin;
                    result.kind = TrashKind::System;
                    return result;
                }
                reasons.append(QStringLiteral("系统回收站没有接收"));
                continue;
            }
#endif
            if (Prepare(trash, batchFolder, why) && MoveInto(trash.path, path, original, result, why)) {
                result.kind = trash.kind;
                if (trash.kind == TrashKind::Recovery)
                    WriteLog(QStringLiteral("MoveToTrash-系统的回收站不能接收，单据已放入程序文件夹的回收站：")
                                 + result.file,
                             gAppTitle);
                return result;
            }
        } catch (const std::exception& e) {
            why = Describe(e);
        }
        reasons.append(why);
    }
    result.moved = Failure(reasons.join(QStringLiteral("；"))).during(QStringLiteral("move to trash"), path);
    return result;
}

bool IsOldTrashLinkFolderName(const QString& name)
{
    return name.startsWith(kOldLinkPrefix);
}

void RemoveTrashLeftovers(const QString& batchFolder, const QStringList& oldLinkFolders)
{
    for (const QString& folder : oldLinkFolders)
        EmptyOldLinkFolder(batchFolder, folder);
#ifndef _WIN32
    const QString batchReal = QFileInfo(batchFolder).canonicalFilePath();
    if (batchReal.isEmpty())
        return;
    for (const TrashFolder& trash : TrashFoldersFor(batchFolder))
        CleanTrashFolder(trash.path, batchReal);
#endif
}

} // namespace billscan
