#pragma once

#include "Failure.h"

#include <QString>

namespace billscan {

// Profile-file access with the semantics of the Windows profile functions:
// section and key names compared without regard to case, blanks around names
// and values ignored, the first matching section and key win, a value seen up
// to 1023 characters. Writes keep every other line, comment and order of the
// file, rewrite an existing key in place, and replace the file atomically so a
// crash never leaves a torn file. The file is in the system's narrow encoding;
// both line ends are read, the platform's is written.
QString ReadProfileString(const QString& file, const QString& section, const QString& key);
Outcome WriteProfileString(const QString& file, const QString& section, const QString& key, const QString& value);

// The value of key, or defaultValue when the value is missing or empty (the
// default is then also written into the file). Never throws.
QString ReadINI(const QString& file, const QString& section, const QString& key, const QString& defaultValue);
void WriteINI(const QString& file, const QString& section, const QString& key, const QString& value);

} // namespace billscan
