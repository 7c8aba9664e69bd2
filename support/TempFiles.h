#pragma once

#include "FileError.h"

#include <QString>

#include <functional>
#include <memory>

namespace billscan {

// Temporary files: a file this program makes or replaces takes its name
// only when complete and on the disk, and until then lies beside its target
// under a temporary name (IsTempFileName tells one). There are two kinds:
// - a file being written (WriteThroughTemp, WriteNewFile, PendingFile):
//   created exclusively, locked while its writer lives, flushed and renamed
//   over its target, removed when the writer fails;
// - the trial file of FolderWriteProblem: made, written, flushed and removed
//   at once, to learn whether a folder can take a file.
// What a killed or crashed writer leaves, RemoveStaleTempFiles removes.

// The one way any file of this program is created or replaced: write(temp)
// writes the content under a temporary name in target's folder; the
// temporary file is then flushed to the disk once and renamed over target.
// If write throws, or the flush or rename fails, the temporary file is
// removed, target is as it was, and the error propagates (Failure with the
// system's reason for the flush and rename). While write runs the temporary
// file is locked, so RemoveStaleTempFiles of another process leaves it.
//
// A target that is itself a temporary name is written directly: it becomes a
// real file only through the routine that made that name.
void WriteThroughTemp(const QString& target, const std::function<void(const QString& temp)>& write);

// WriteThroughTemp for a writer that adds to the file over several calls:
// the temporary file is made at once and takes target's name on commit()
// (flushed first); never committed, it is removed with this object.
// A target that is itself a temporary name is written in place, as
// WriteThroughTemp writes it: path() is target, and flushing and naming it
// are left to the routine that made that name.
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
    // Waits until the content is on the disk. Raises Failure.
    void flush();
    // Flushes unless flushed, then gives the file target's name. With
    // ByCaller the caller flushes the folder's entries (SyncFolder) before
    // it relies on the name: once for several files. Raises Failure.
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
// process can tell it is in use. Raises Failure as WriteThroughTemp does.
bool WriteNewFile(const QString& target, const std::function<void(const QString& temp)>& write,
                  const std::function<void()>& whileLocked = {});

// True for a file name the temporary files of WriteThroughTemp have.
bool IsTempFileName(const QString& name);

// Whether a file can be made, written and flushed in folder: true when it
// can, else a failure that says what is wrong in the clerk's words
// ("没有写入权限", "磁盘只读", "磁盘已满", "无法写入文件"), the system's own as
// its detail. Leaves nothing behind.
Outcome FolderWritable(const QString& folder);

// Removes from folder the temporary files whose writer is gone (a killed or
// crashed save); what they held was never a complete file. Returns how many.
int RemoveStaleTempFiles(const QString& folder);

} // namespace billscan
