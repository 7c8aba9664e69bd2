#pragma once

#include "PathUtil.h"

#include <QString>

#include <stdexcept>

namespace billscan {

// Error raised by FolderCreate (and carried by other routines' traps); what()
// is the description that goes into log lines and message boxes.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Folder queries and creation, behind an interface so the path rules of
// FolderCreate can be tested with Windows paths on any platform.
class FolderOps {
public:
    virtual ~FolderOps() = default;
    virtual bool fileExists(const QString& path) = 0;
    virtual bool folderExists(const QString& path) = 0;
    virtual bool makeFolder(const QString& path) = 0;   // one level
};

FolderOps& RealFolderOps();

// Deletes the file (read-only files included), lets pending events run once.
// False, silently, on any failure.
bool FileDelete(const QString& path);

// Copies source to target, creating the target's folders and replacing an
// existing target (read-only included). The copy is written under a temporary
// name and renamed when complete, so an earlier target survives a failed copy.
// A missing source gives false without a message; other failures show a box.
bool DialogFileCopy(const QString& source, const QString& target);

bool FileMove(const QString& source, const QString& target, bool showMessage);
bool RenameFile(const QString& source, const QString& target);

// Creates every missing folder along path. A last element holding a "." is
// taken as a file name and not created. Raises FileError on failure.
void FolderCreate(const QString& path);
void FolderCreate(const QString& path, PathStyle style, FolderOps& ops);

// Flushes a written file to the disk (and its folder entry where the platform
// needs it), so a power cut after this cannot lose it.
bool FlushToDisk(const QString& path);

// Replaces target by source (same folder) in one step where the platform
// allows it; the source is flushed first.
bool ReplaceFile(const QString& source, const QString& target);

// A temporary name in the folder of target, for writing before a rename.
QString TempPathFor(const QString& target);

// True for a file name TempPathFor makes.
bool IsTempFileName(const QString& name);

} // namespace billscan
