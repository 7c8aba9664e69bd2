#include "FileError.h"

namespace billscan {

void ThrowFileError(const QString& what, const QString& path, int code)
{
    throw Failure(QStringLiteral("%1 %2: %3").arg(what, path, SystemErrorText(code))).during(what, path);
}

} // namespace billscan
