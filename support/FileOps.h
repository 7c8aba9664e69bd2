#pragma once

#include "Failure.h"
#include "PathUtil.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace billscan {

// Raised by FolderCreate and the write-through routines; the description
// names the path and the system's reason.
class FileError : public Failure {
public:
    using Failure::Failure;
};

// Folder queries and creation, behind an interface so the path rules of
// FolderCreate can be tested with Windows paths on any platform.
class FolderOps {
public:
    virtual ~FolderOps() = default;
    virtual bool fileExists(const QString& path) = 0;
    virtual bool folderExists(const QString& path) = 0;
    virtual bool makeFolder(const QString& path) = 0;   // one level
    // Why the last makeFolder failed, in the system's words.
    virtual QString lastError() { return {}; }
};

FolderOps& RealFolderOps();

// Deletes the file (read-only files included), lets pending events run once.
// False, silently, on any failure.
bool FileDelete(const QString& path);
// FileDelete without the events: for threads other than the window's.
bool RemoveFile(const QString& path);

// Copies source to target, creating the target's folders and replacing an
// existing target (read-only included). The copy is written under a temporary
// name and renamed when complete, so an earlier target survives a failed copy.
// A missing source gives false without a message; a copy of a file onto
// itself (under any spelling of its path) is refused; other failures show a
// box and log a line, both with the system's reason.
Outcome DialogFileCopy(const QString& source, const QString& target);

// Copy, then delete the source. A move of a file onto itself leaves it in
// place; where the two paths differ only in case and name the same file (a
// case-insensitive file system), the file is renamed to the new case.
bool FileMove(const QString& source, const QString& target, bool showMessage);
bool RenameFile(const QString& source, const QString& target);

// Creates every missing folder along path. A last element holding a "." is
// taken as a file name and not created. Raises FileError on failure.
void FolderCreate(const QString& path);
void FolderCreate(const QString& path, PathStyle style, FolderOps& ops);

// True when both paths exist and name the same file or folder, whatever the
// spelling (".", "..", links, case on a case-insensitive file system).
bool SameFile(const QString& a, const QString& b);

// The one way any file of this program is created or replaced: write(temp)
// writes the content under a temporary name in target's folder; the
// temporary file is then flushed to the disk once and renamed over target.
// If write throws, or the flush or rename fails, the temporary file is
// removed, target is as it was, and the error propagates (FileError with the
// system's reason for the flush and rename). While write runs the temporary
// file is locked, so RemoveStaleTempFiles of another process leaves it.
//
// A target that is itself a temporary name is written directly: it becomes a
// real file only through the routine that made that name.
void WriteThroughTemp(const QString& target, const std::function<void(const QString& temp)>& write);

// WriteThroughTemp for a writer that adds to the file over several calls:
// the temporary file is made at once and takes target's name on commit()
// (flushed first); never committed, it is removed with this object.
class PendingFile {
public:
    enum class FolderSync { Now, ByCaller };

    explicit PendingFile(const QString& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const QString& path() const;
    const QString& target() const;
    // Has the system start writing the content to the disk and returns at
    // once (where it can; elsewhere nothing): a flush later waits for less.
    void startFlush();
    // Waits until the content is on the disk. Raises FileError.
    void flush();
    // Flushes unless flushed, then gives the file target's name. With
    // ByCaller the caller flushes the folder's entries (SyncFolder) before
    // it relies on the name: once for several files. Raises FileError.
    void commit(FolderSync sync = FolderSync::Now);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// As WriteThroughTemp, for a file that must be new: the complete, flushed
// file takes target's name only where no file has that name, which claims
// the name against every other writer. False when the name is taken (the
// temporary file removed, nothing else touched). whileLocked then runs with
// the new file still open and locked (flock), so that a clean-up in another
// process can tell it is in use. Raises FileError as WriteThroughTemp does.
bool WriteNewFile(const QString& target, const std::function<void(const QString& temp)>& write,
                  const std::function<void()>& whileLocked = {});

enum class RenameOutcome { Renamed, TargetExists, Failed };

// Renames source to target in one step, never replacing a file that has
// target's name. On Failed, reason (when given) gets the system's words;
// a target on another file system fails ("Invalid cross-device link"):
// nothing is ever copied.
RenameOutcome RenameIfFree(const QString& source, const QString& target, QString* reason = nullptr);

// False where both exist and lie on different file systems, so that a file
// cannot be renamed from one to the other; true otherwise (and where the
// system cannot tell: a move between disks is then copied when it fails).
bool OnSameDisk(const QString& a, const QString& b);

// Flushes the folder's entries to the disk, so names just made or moved
// survive a power cut. Does nothing where the system has no such call.
void SyncFolder(const QString& folder);

// Copies the bytes of source into target (created or overwritten, in place).
// Raises FileError with the system's reason.
void CopyFileContents(const QString& source, const QString& target);

// Writes bytes into target (created or overwritten, in place), typically
// the temporary file of WriteThroughTemp. Raises FileError with the system's
// reason.
void WriteFileContents(const QString& target, const QByteArray& bytes);

// True for a file name the temporary files of WriteThroughTemp have.
bool IsTempFileName(const QString& name);

// Whether a file can be made, written and flushed in folder: empty when it
// can, else what is wrong in the clerk's words ("没有写入权限", "磁盘只读",
// "磁盘已满", "无法写入文件"), the system's own in *systemText. Leaves nothing
// behind.
QString FolderWriteProblem(const QString& folder, QString* systemText = nullptr);

// Removes from folder the temporary files whose writer is gone (a killed or
// crashed save); what they held was never a complete file. Returns how many.
int RemoveStaleTempFiles(const QString& folder);

} // namespace billscan
