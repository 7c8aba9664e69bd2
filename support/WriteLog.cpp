#include "WriteLog.h"

#include "Globals.h"
#include "PathUtil.h"
#include "Prompter.h"

#include <QDir>
#include <QFile>
#include <QStringConverter>

namespace billscan {

namespace {
std::function<QDateTime()>& LogClock()
{
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}
// An entry is one line: control characters (a barcode may carry a line
// break, a NUL or a bidi override) are written as \xNN or \uNNNN.
QString OneLine(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            out += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'))
                                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

} // namespace

void SetLogClock(std::function<QDateTime()> clock)
{
    LogClock() = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

QByteArray EncodeNarrow(const QString& text)
{
    QStringEncoder enc(QStringConverter::System);
    return enc.encode(text);
}

QString DecodeNarrow(const QByteArray& bytes)
{
    QStringDecoder dec(QStringConverter::System);
    return dec.decode(bytes);
}

QByteArray LineEnd()
{
#ifdef _WIN32
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

QString LogFolder()
{
    return PathJoin(gProgramFolder, QStringLiteral("Log"));
}

QString DailyLogFile(const QDateTime& when)
{
    return PathJoin(LogFolder(), when.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
}

void WriteLog(const QString& message, const QString& source, bool show, const QString& logFile)
{
    try {
        // One reading of the clock: the entry and the file it goes to agree,
        // also for an entry written just after midnight.
        const QDateTime now = LogClock()();
        const QString file = logFile.isEmpty() ? DailyLogFile(now) : logFile;
        QDir().mkpath(LogFolder());
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            const QString line = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u' ' + gAppTitle
                                 + QStringLiteral(" - ") + OneLine(source) + u':' + OneLine(message);
            f.write(EncodeNarrow(line) + LineEnd() + LineEnd());
            f.close();
        }
        if (show)
            ShowMessage({message, source, MessageIcon::Critical, MessageButtons::Ok});
    } catch (...) {
        // The log is the last resort: nothing is reported from here.
    }
}

} // namespace billscan
