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
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // Control and format characters (bidi overrides, zero-width
        // characters) and line separators make a name that reads otherwise
        // than it is stored; a lone surrogate is no character at all.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return false;
        if (c.isHighSurrogate() && (i + 1 == name.size() || !name[i + 1].isLowSurrogate()))
            return false;
        if (c.isLowSurrogate() && (i == 0 || !name[i - 1].isHighSurrogate()))
            return false;
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    }
    // Hidden (a leading dot), or trimmed away by Windows or by a careless
    // eye (a space at either end, a dot at the end).
    if (name.startsWith(u'.') || name.startsWith(u' ') || name.endsWith(u'.') || name.endsWith(u' '))
        return false;
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return !device.match(name).hasMatch();
}

} // namespace billscan
