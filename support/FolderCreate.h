#pragma once

#include "FileError.h"
#include "PathUtil.h"

#include <QString>

namespace billscan {

// Makes the folders along a path: the batch folder, an export folder, the
// folders of a copy's target.

// Folder queries and creation, behind an interface so the path rules of
// FolderCreate can be tested with Windows paths on any platform.
class FolderOps {
public:
    virtual ~FolderOps() = default;
    virtual bool fileExists(const QString& path) = 0;
    virtual bool folderExists(const QString& path) = 0;
    // One level; a failure with the system's words as its detail.
    virtual Outcome makeFolder(const QString& path) = 0;
};

FolderOps& RealFolderOps();

// Creates every missing folder along path. A last element holding a "." is
// taken as a file name and not created. Raises Failure on failure.
void FolderCreate(const QString& path);
void FolderCreate(const QString& path, PathStyle style, FolderOps& ops);

} // namespace billscan
