#include "FileError.h"

namespace billscan {

void ThrowFileError(const QString& what, const QString& path, int code)
{
    throw FileError(QStringLiteral("%1 %2: %3").arg(what, path, SystemErrorText(code)));
}

} // namespace billscan
