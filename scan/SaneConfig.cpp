/*
 * Joins two backend lists into one dll.conf and makes SANE find that file first. The system's file
 * is copied whole, comments included, and the names it does not enable are appended from the
 * additions. The search path goes into the environment only after the file is written, so a failed
 * merge leaves the earlier setting in force.
 */
#include "SaneConfig.h"

#include "Files.h"
#include "TempFiles.h"
#include "ScanSource.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

namespace billscan {

namespace {

// SANE's search path without SANE_CONFIG_DIR (".:" + its configuration
// folder; Debian builds it with /etc/sane.d). A list ending in ":" goes on
// with it.
const QStringList& DefaultDirs()
{
    static const QStringList dirs{QStringLiteral("."), QStringLiteral("/etc/sane.d")};
    return dirs;
}

QStringList SearchDirs(const QString& configDirs)
{
    if (configDirs.isEmpty())
        return DefaultDirs();
    QStringList dirs = configDirs.split(u':');
    // A closing ":" leaves an empty last entry, which the defaults replace: "/a:/b:" gives /a, /b,
    // "." and /etc/sane.d, while "/a:/b" gives just the two.
    if (configDirs.endsWith(u':')) {
        dirs.removeLast();
        dirs += DefaultDirs();
    }
    return dirs;
}

// A file that cannot be opened reads as empty, so a missing additions file adds nothing.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The backend names a dll.conf enables: its lines without comments.
QList<QByteArray> Backends(const QByteArray& text)
{
    QList<QByteArray> names;
    for (QByteArray line : text.split('\n')) {
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (!line.isEmpty())
            names.append(line);
    }
    return names;
}

} // namespace

QString MergeSaneBackends(const QString& additionsDir, const QString& targetDir,
                          const QString& previousConfigDirs)
{
    QString systemFile;
    for (const QString& dir : SearchDirs(previousConfigDirs)) {
        const QString candidate = QDir(dir).filePath(QStringLiteral("dll.conf"));
        // The first file that exists ends the search, even if it then turns out to be unreadable.
        if (QFile::exists(candidate)) {
            systemFile = candidate;
            break;
        }
    }
    const QByteArray system = systemFile.isEmpty() ? QByteArray() : ReadFile(systemFile);
    const QString additionsFile = QDir(additionsDir).filePath(QStringLiteral("dll.conf"));

    QByteArray merged = "# Written by billscan at every start: " + QFile::encodeName(systemFile.isEmpty() ? QStringLiteral("(no system dll.conf)") : systemFile)
        + " and the backends of " + QFile::encodeName(additionsFile) + ".\n";
    merged += system;
    // The copied file may lack a final newline; what follows would then run on from its last line.
    if (!merged.endsWith('\n'))
        merged += '\n';
    // Compared without comments: a system line "#test" does not count as present, so "test" from
    // the additions is still added.
    const QList<QByteArray> present = Backends(system);
    const QSet<QByteArray> have(present.begin(), present.end());
    merged += "# billscan's own\n";
    for (const QByteArray& name : Backends(ReadFile(additionsFile))) {
        if (!have.contains(name))
            merged += name + '\n';
    }

    if (!QDir().mkpath(targetDir))
        throw Failure(QStringLiteral("无法创建扫描仪配置文件夹 %1").arg(targetDir));
    const QString target = QDir(targetDir).filePath(QStringLiteral("dll.conf"));
    try {
        WriteThroughTemp(target, [&merged](const QString& temp) { WriteFileContents(temp, merged); });
    } catch (const Failure& e) {
        throw Failure(QStringLiteral("无法写入扫描仪配置 %1：%2").arg(target, e.description()));
    }

    // The closing ":" matters when there was no previous list: SANE then goes on with its default
    // folders. A previous list follows it unchanged, with or without a closing ":" of its own.
    QString dirs = QDir::cleanPath(targetDir) + u':' + QDir::cleanPath(additionsDir) + u':';
    return previousConfigDirs.isEmpty() ? dirs : dirs + previousConfigDirs;
}

void AddSaneBackends(const QString& additionsDir)
{
    const QString target = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sane");
    const QString dirs = MergeSaneBackends(additionsDir, target, qEnvironmentVariable("SANE_CONFIG_DIR"));
    // Child processes started after this inherit the value too.
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(dirs));
}

} // namespace billscan
