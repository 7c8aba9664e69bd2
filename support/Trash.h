#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace billscan {

// The trash a bill goes to when it leaves the batch other than by export or
// rename (delete one, delete all, a rescan replacing it): the freedesktop.org
// trash on the bill's own file system, else a recovery folder of this program.
// A bill is moved there in one rename on its own file system, never copied
// and never deleted; where no trash can take it, it stays where it is.

enum class TrashKind {
    Home,        // $XDG_DATA_HOME/Trash (~/.local/share/Trash)
    TopShared,   // $topdir/.Trash/$uid, under an administrator's sticky .Trash
    TopOwn,      // $topdir/.Trash-$uid
    Recovery,    // 回收站 beside the batch folder, in the program folder
    System,      // Windows' recycle bin
};

struct TrashFolder {
    QString path;   // holds files/ and info/ (System: empty)
    TrashKind kind;
};

struct TrashResult {
    QString original; // where the file was
    QString file;     // the file's path in the trash; empty when it stayed
    QString info;     // its .trashinfo (none in the recycle bin)
    TrashKind kind = TrashKind::Home;
    Outcome moved;    // a failure when it stayed: each trash tried, with the system's words
    explicit operator bool() const { return !file.isEmpty(); }
};

inline const QString kRecoveryFolderName = QStringLiteral("回收站");

// The recovery folder for the bills of batchFolder: 回收站 in the folder
// that holds the batch folder (the program folder).
QString RecoveryFolder(const QString& batchFolder);

// The trash folders that may take files of batchFolder, in the order they
// are tried; nothing is created. The home trash is listed when it is, or
// would be, on the folder's file system; the top-directory trashes when the
// file system is not the system's root ("/"), .Trash/$uid only where .Trash
// is a real directory with the sticky bit; the recovery folder always.
std::vector<TrashFolder> TrashFoldersFor(const QString& batchFolder);

// Moves the file at path into the first trash of TrashFoldersFor its folder
// that takes it, under its own name or, where that is taken, "NAME.2.EXT",
// "NAME.3.EXT", …. Its .trashinfo is written complete and flushed before the
// file moves, and removed again when the move fails. A move into the recovery
// folder is logged with the file's new path.
TrashResult MoveToTrash(const QString& path);
// The same for a file kept aside at path whose place in the batch was
// originalPath: the trash records originalPath, and its batch folder's trash
// folders are tried.
TrashResult MoveToTrash(const QString& path, const QString& originalPath);

// Puts a file moved to the trash back where it was, in one rename, and drops
// its .trashinfo: false (nothing changed) when its place has been taken
// since, the file is no longer in the trash, or it went to the system's
// recycle bin, which gives nothing back.
Outcome RestoreFromTrash(const TrashResult& trashed);

// The .trashinfo of a file that was at originalPath (absolute): its bytes in
// the file system's encoding, escaped as in URLs, and the local time.
QByteArray TrashInfoText(const QString& originalPath, const QDateTime& deleted);

// Name of the hidden folders in which earlier versions of this program kept
// a second name of a bill while it went to the trash.
bool IsOldTrashLinkFolderName(const QString& name);

// Finishes what killed trash moves left behind for batchFolder: in each
// oldLinkFolders (hidden folders of earlier versions inside the batch), a
// second name of a bill still in the batch is removed and any other file goes
// to the trash as the bill it was, then the folder goes; in the trash folders
// of the batch, .trashinfo files of bills of this batch (by their Path) or
// empty ones of bill files, that have no file beside them and are not being
// written, are removed, and so are temporary files of killed writes.
void RemoveTrashLeftovers(const QString& batchFolder, const QStringList& oldLinkFolders);

} // namespace billscan
