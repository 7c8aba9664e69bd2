#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace billscan {

// Appends one entry (the entry line, then an empty line) to the daily log
// file program folder/Log/yyyyMMdd.log, or to logFile when given. Never
// throws and never fails its caller: a step that fails is skipped silently.
void WriteLog(const QString& message, const QString& source, bool show = false,
              const QString& logFile = QString());

// The folder that holds the daily log files.
QString LogFolder();
QString DailyLogFile(const QDateTime& when);

// Clock used for log entries; tests replace it to cross midnight.
void SetLogClock(std::function<QDateTime()> clock);

// Text in the system's narrow encoding with the platform's line end; the
// settings file and the log files are written this way.
QByteArray EncodeNarrow(const QString& text);
QString DecodeNarrow(const QByteArray& bytes);
QByteArray LineEnd();

} // namespace billscan
