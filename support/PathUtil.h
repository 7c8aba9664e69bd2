#pragma once

#include "Failure.h"

#include <QString>

namespace billscan {

// Which separator a path uses. Windows paths (drive letters, UNC shares) are
// handled on every platform so they can be tested anywhere.
enum class PathStyle { Windows, Posix };

constexpr PathStyle NativePathStyle()
{
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

inline QChar PathSep(PathStyle style = NativePathStyle())
{
    return style == PathStyle::Windows ? QChar(u'\\') : QChar(u'/');
}

// text + separator, unless text already ends in one; "" gives the separator.
QString PathAddSlash(const QString& text, PathStyle style = NativePathStyle());

// Joins folder and name with exactly the native separator.
QString PathJoin(const QString& folder, const QString& name);

// Removes trailing separators, keeping a root ("/", "C:\") intact.
QString StripTrailingSlash(const QString& path);

// The folder part of path up to and with its last separator ('/' or the
// native one); empty for a bare file name.
QString ParentFolder(const QString& path);

// True when a bill number can safely become a file name on every platform:
// not empty, no reserved, control or format characters (bidi overrides and
// the like), not "." or "..", no leading dot or space, no trailing dot or
// space, not a Windows device name, at most 200 bytes.
bool IsSafeFileName(const QString& name);
// True when name breaks none of those rules, else a failure that says which
// it breaks, in the clerk's words (the first one found).
Outcome CheckFileName(const QString& name);

} // namespace billscan
