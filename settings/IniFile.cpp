#include "IniFile.h"

#include "Files.h"
#include "TempFiles.h"
#include "WriteLog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace billscan {

namespace {

constexpr qsizetype kMaxValueChars = 1023;

QStringList ReadLines(const QString& file, bool* ok = nullptr)
{
    if (file.isEmpty()) {   // no file: every key missing
        if (ok)
            *ok = true;
        return {};
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = !f.exists();
        return {};
    }
    if (ok)
        *ok = true;
    QString text = DecodeNarrow(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the file's final line end
    return lines;
}

// The section's name when line is a section header, else a null string.
QString SectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return {};
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return {};
    return t.mid(1, close - 1).trimmed();
}

bool SplitKeyLine(const QString& line, QString* key, QString* value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';'))
        return false;
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0)
        return false;
    *key = t.left(eq).trimmed();
    *value = t.mid(eq + 1).trimmed();
    return true;
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Location {
    qsizetype sectionLine = -1;   // header line of the first matching section
    qsizetype keyLine = -1;       // line of the first matching key in it
    qsizetype lastContentLine = -1; // last non-blank line of that section
};

Location Find(const QStringList& lines, const QString& section, const QString& key)
{
    Location loc;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = SectionName(lines[i]);
        if (!name.isNull()) {
            if (inSection)
                break;
            if (SameName(name, section)) {
                inSection = true;
                loc.sectionLine = i;
                loc.lastContentLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!lines[i].trimmed().isEmpty())
            loc.lastContentLine = i;
        QString k, v;
        if (loc.keyLine < 0 && SplitKeyLine(lines[i], &k, &v) && SameName(k, key))
            loc.keyLine = i;
    }
    return loc;
}

// The file a chain of links ends at (which need not exist yet); file itself
// when it is no link, or when the chain goes round.
QString LinkedFile(const QString& file)
{
    QFileInfo info(file);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? file : info.filePath();
}

} // namespace

QString ReadProfileString(const QString& file, const QString& section, const QString& key)
{
    const QStringList lines = ReadLines(file);
    const Location loc = Find(lines, section.trimmed(), key.trimmed());
    if (loc.keyLine < 0)
        return {};
    QString k, v;
    SplitKeyLine(lines[loc.keyLine], &k, &v);
    // A value wholly in matching quotes is given without them.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v.left(kMaxValueChars);
}

Outcome WriteProfileString(const QString& file, const QString& section, const QString& key, const QString& value)
{
    const auto failed = [&](const QString& why) {
        return Failure(QStringLiteral("cannot write %1 of [%2] into %3: %4").arg(key, section, file, why))
            .during(QStringLiteral("write setting"), file);
    };
    // A settings file made read-only is left as it is, as the system's
    // profile functions do (renaming a new file over it would not notice).
    if (QFile::exists(file) && !(QFile::permissions(file) & QFileDevice::WriteOwner))
        return failed(QStringLiteral("the file is read-only"));
    bool readable = true;
    QStringList lines = ReadLines(file, &readable);
    if (!readable)
        return failed(QStringLiteral("the file cannot be read"));   // never replace a file we could not read
    const QString sec = section.trimmed();
    const QString k = key.trimmed();
    const QString newLine = k + u'=' + value;
    const Location loc = Find(lines, sec, k);
    if (loc.keyLine >= 0)
        lines[loc.keyLine] = newLine;
    else if (loc.sectionLine >= 0)
        lines.insert(loc.lastContentLine + 1, newLine);
    else {
        lines.append(u'[' + sec + u']');
        lines.append(newLine);
    }

    const QByteArray eol = LineEnd();
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += EncodeNarrow(line) + eol;
    try {
        // A settings file that is a link stays one: the file it points to is
        // replaced, with the permissions it had.
        const QString target = LinkedFile(file);
        const QFileDevice::Permissions permissions = QFile::permissions(target);
        WriteThroughTemp(target, [&](const QString& temp) {
            WriteFileContents(temp, bytes);
            if (permissions.toInt() != 0)   // a new file keeps the default ones
                QFile::setPermissions(temp, permissions);
        });
        return true;
    } catch (const std::exception& e) {
        return AsFailure(e).during(QStringLiteral("write setting"), file);
    }
}

QString ReadINI(const QString& file, const QString& section, const QString& key, const QString& defaultValue)
{
    try {
        QString value = ReadProfileString(file, section, key);
        const qsizetype nul = value.indexOf(QChar(0));
        if (nul >= 0)
            value.truncate(nul);
        if (value.isEmpty()) {
            WriteINI(file, section, key, defaultValue);
            value = defaultValue;
        }
        return value;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("ReadINI-Err:") + file + QStringLiteral(" [") + section + QStringLiteral("] ") + key
                     + QStringLiteral(": ") + DescribeForLog(e),
                 QStringLiteral("Settings"));
        return {};
    } catch (...) {
        WriteLog(QStringLiteral("ReadINI-Err:") + file, QStringLiteral("Settings"));
        return {};
    }
}

void WriteINI(const QString& file, const QString& section, const QString& key, const QString& value)
{
    try {
        if (const Outcome written = WriteProfileString(file, section, key, value); !written)
            throw written.failure();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("WriteINI-Err:") + file + QStringLiteral(" [") + section + QStringLiteral("] ") + key
                     + QStringLiteral(": ") + DescribeForLog(e),
                 QStringLiteral("Settings"));
    } catch (...) {
        WriteLog(QStringLiteral("WriteINI-Err:") + file, QStringLiteral("Settings"));
    }
}

} // namespace billscan
