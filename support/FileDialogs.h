#pragma once

#include "Failure.h"

#include <QString>

namespace billscan {

// The file operations of the window's commands: each lets pending window
// events run once after its work, and the copy and the moves show a message
// box of their own on failure (through the prompter, so the command line
// prints it and tests script it). Window's thread only; elsewhere use the
// quiet operations of Files.h and TempFiles.h.

// Deletes the file (read-only files included), lets pending events run once.
// A failure, silently, when there is no such file or it stays.
Outcome FileDelete(const QString& path);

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
Outcome FileMove(const QString& source, const QString& target, bool showMessage);
Outcome RenameFile(const QString& source, const QString& target);

} // namespace billscan
