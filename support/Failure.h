#pragma once

#include <QString>

#include <stdexcept>

namespace billscan {

// Base of every error this program raises. The description is kept as
// QString so that bill numbers and folder names in any script reach log lines
// and message boxes intact; what() gives the same text in UTF-8 for code that
// only knows std::exception.
//
// The description is what the operator reads. Where a library's own words
// help a support call but would only puzzle the operator (a driver's English
// status text, say), they go into the log text alone: the description
// followed by them, e.g. "进纸器卡纸 (SANE: Document feeder jammed)". Without
// such words the log text is the description.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& description) : Failure(description, description) {}
    Failure(const QString& description, const QString& logText)
        : std::runtime_error(description.toStdString()), description_(description), logText_(logText)
    {
    }
    const QString& description() const { return description_; }
    const QString& logText() const { return logText_; }

private:
    QString description_;
    QString logText_;
};

// The description of any exception: ours as kept, a library's from its
// narrow text.
QString Describe(const std::exception& e);
// The same for a log line: ours with its log text.
QString DescribeForLog(const std::exception& e);

// The reason of the last failure a file operation or writer reported (its
// log line's description), so that a command that shows its own message can
// name it. User-interface thread only; ClearLastFailure before the operation.
void NoteFailure(const QString& description);
void ClearLastFailure();
QString LastFailure();

// The system's own text for an error number (errno here, GetLastError on
// Windows), e.g. "No space left on device".
QString SystemErrorText(int code);

} // namespace billscan
