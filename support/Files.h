#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QString>

namespace billscan {

// The plain operations on files, quiet on every thread: no events run, no
// message is shown, nothing is logged; each says how it fails. Moving a file
// to its place safely goes through TempFiles.h; the window's commands use
// FileDialogs.h.

// Removes the file (read-only files included). A failure, silently, when
// there is no such file or it cannot be removed.
Outcome RemoveFile(const QString& path);

// True when both paths exist and name the same file or folder, whatever the
// spelling (".", "..", links, case on a case-insensitive file system).
bool SameFile(const QString& a, const QString& b);

// The code of RenameIfFree's failure when target's name is taken.
inline constexpr int kNameTaken = 100;

// Renames source to target in one step, never replacing a file that has
// target's name: a failure with the code kNameTaken where one has, with the
// system's words where the rename failed. A target on another file system
// fails ("Invalid cross-device link"): nothing is ever copied.
Outcome RenameIfFree(const QString& source, const QString& target);

// False where both exist and lie on different file systems, so that a file
// cannot be renamed from one to the other; true otherwise (and where the
// system cannot tell: a move between disks is then copied when it fails).
bool OnSameDisk(const QString& a, const QString& b);

// Flushes the folder's entries to the disk, so names just made or moved
// survive a power cut. Does nothing where the system has no such call.
void SyncFolder(const QString& folder);

// Copies the bytes of source into target (created or overwritten, in place).
// Raises Failure with the system's reason.
void CopyFileContents(const QString& source, const QString& target);

// Writes bytes into target (created or overwritten, in place), typically
// the temporary file of WriteThroughTemp. Raises Failure with the system's
// reason.
void WriteFileContents(const QString& target, const QByteArray& bytes);

} // namespace billscan
