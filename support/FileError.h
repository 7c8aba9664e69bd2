#pragma once

#include "Failure.h"

#include <QString>

namespace billscan {

// Raises the failure "what path: reason" of the file, folder and
// temporary-file routines of this folder, the reason in the system's words
// for code (errno here, GetLastError on Windows); its operation is what and
// its path path.
[[noreturn]] void ThrowFileError(const QString& what, const QString& path, int code);

} // namespace billscan
