/*
 * Derives the program's folders from where its executable lies. InstalledDataFolder recognises an
 * installed layout, and the two functions after it branch on whether its answer is empty.
 * InitProgramFolder does no such lookup: it stores the folder it is given and the settings path
 * built from it.
 */
#include "Globals.h"

#include "PathUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace billscan {

void InitProgramFolder(const QString& folder)
{
    gProgramFolder = StripTrailingSlash(folder);
    // Needs the stripped folder from the step before. A root keeps its slash there and gets no
    // second one here: "/" gives "/data.ini".
    gIniFile = PathAddSlash(gProgramFolder) + QStringLiteral("data.ini");
}

QString InstalledDataFolder(const QString& executableFolder)
{
    const QDir bin(QDir::cleanPath(QDir::fromNativeSeparators(executableFolder)));
    // Windows folder names compare without case: C:\Program Files\x\BIN.
    const Qt::CaseSensitivity cs = NativePathStyle() == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (bin.dirName().compare(QStringLiteral("bin"), cs) != 0)
        return QString();
    // For example, "/opt/x/bin" gives "/opt/x/share/billscan" once cleanPath has resolved the
    // "..".
    const QString data = QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../share/billscan")));
    return QFileInfo(data).isDir() ? QDir::toNativeSeparators(data) : QString();
}

QString DefaultProgramFolder(const QString& executableFolder)
{
    if (InstalledDataFolder(executableFolder).isEmpty())
        return executableFolder;
    const QString userData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // No home to put it in (HOME unset): the executable's folder, as ever.
    if (userData.isEmpty())
        return executableFolder;
    return QDir::toNativeSeparators(QDir::cleanPath(userData + QStringLiteral("/billscan")));
}

QString DemoScannerConfigFolder(const QString& executableFolder)
{
    const QString installed = InstalledDataFolder(executableFolder);
    return PathJoin(installed.isEmpty() ? executableFolder : installed, QStringLiteral("sane"));
}

} // namespace billscan
