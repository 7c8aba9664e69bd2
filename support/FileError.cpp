/*
 * Throws one Failure carrying the message, its context and the system's words as detail.
 */
#include "FileError.h"

namespace billscan {

void ThrowFileError(const QString& what, const QString& path, int code)
{
    const QString system = SystemErrorText(code);
    throw Failure(QStringLiteral("%1 %2: %3").arg(what, path, system)).during(what, path).withDetail(system);
}

} // namespace billscan
