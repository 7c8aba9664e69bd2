#include "PathUtil.h"

#include <QRegularExpression>

namespace billscan {

QString PathAddSlash(const QString& text, PathStyle style)
{
    const QChar sep = PathSep(style);
    if (text.endsWith(sep))
        return text;
    return text + sep;
}

QString PathJoin(const QString& folder, const QString& name)
{
    return PathAddSlash(folder) + name;
}

QString StripTrailingSlash(const QString& path)
{
    QString p = path;
    const QChar sep = PathSep();
    while (p.size() > 1 && p.endsWith(sep)) {
#ifdef _WIN32
        if (p.size() == 3 && p[1] == u':')
            break;
#endif
        p.chop(1);
    }
    return p;
}

bool IsSafeFileName(const QString& name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    if (name.toUtf8().size() > 200)
        return false;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return !device.match(name).hasMatch();
}

} // namespace billscan
