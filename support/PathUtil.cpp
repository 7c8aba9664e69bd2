#include "PathUtil.h"

#include <QRegularExpression>

#include <algorithm>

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

QString ParentFolder(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(PathSep()));
    return cut < 0 ? QString() : path.left(cut + 1);
}

namespace {

// The rule of IsSafeFileName that name breaks first; empty when none.
QString BrokenRule(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("单号是空的");
    if (name == u"." || name == u"..")
        return QStringLiteral("不能是“.”或“..”");
    if (const qsizetype bytes = name.toUtf8().size(); bytes > 200)
        return QStringLiteral("最长200字节，这个单号有%1字节（一个汉字占3字节）").arg(bytes);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // Control and format characters (bidi overrides, zero-width
        // characters) and line separators make a name that reads otherwise
        // than it is stored; a lone surrogate is no character at all.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return QStringLiteral("第%1个字符是看不见的控制字符（U+%2）")
                .arg(i + 1)
                .arg(c.unicode(), 4, 16, QChar(u'0'));
        if ((c.isHighSurrogate() && (i + 1 == name.size() || !name[i + 1].isLowSurrogate()))
            || (c.isLowSurrogate() && (i == 0 || !name[i - 1].isHighSurrogate())))
            return QStringLiteral("第%1个字符不完整").arg(i + 1);
        if (QStringView(u"<>:\"/\\|?*").contains(c))
            return QStringLiteral("不能含有字符 %1").arg(c);
    }
    // Hidden (a leading dot), or trimmed away by Windows or by a careless
    // eye (a space at either end, a dot at the end).
    if (name.startsWith(u'.'))
        return QStringLiteral("不能以点开头");
    if (name.startsWith(u' '))
        return QStringLiteral("不能以空格开头");
    if (name.endsWith(u'.'))
        return QStringLiteral("不能以点结尾");
    if (name.endsWith(u' '))
        return QStringLiteral("不能以空格结尾");
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch())
        return QStringLiteral("不能是 Windows 的设备名（CON、PRN、AUX、NUL、COM1～COM9、LPT1～LPT9）");
    return {};
}

} // namespace

Outcome CheckFileName(const QString& name)
{
    const QString rule = BrokenRule(name);
    if (rule.isEmpty())
        return true;
    return Failure(rule).during(QStringLiteral("name a file"), name);
}

bool IsSafeFileName(const QString& name)
{
    return BrokenRule(name).isEmpty();
}

} // namespace billscan
