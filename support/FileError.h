#pragma once

#include "Failure.h"

#include <QString>

namespace billscan {

// Raised by the file, folder and temporary-file routines of this folder; the
// description names the path and the system's reason.
class FileError : public Failure {
public:
    using Failure::Failure;
};

// Raises FileError "what path: reason", the reason in the system's words for
// code (errno here, GetLastError on Windows).
[[noreturn]] void ThrowFileError(const QString& what, const QString& path, int code);

} // namespace billscan
