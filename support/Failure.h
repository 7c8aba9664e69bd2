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

// What an operation with a Boolean result gives back: true, or false with
// the reason its log line gave, so that a command that shows its own message
// can name it. Converts to bool, so it reads as the Boolean it replaces.
class Outcome {
public:
    Outcome(bool ok = true) : ok_(ok) {}   // NOLINT: a plain Boolean result converts
    static Outcome Failed(const QString& reason)
    {
        Outcome o(false);
        o.reason_ = reason;
        return o;
    }
    static Outcome Failed(const std::exception& e) { return Failed(Describe(e)); }

    operator bool() const { return ok_; }   // NOLINT: used where a Boolean was
    const QString& reason() const { return reason_; }

private:
    bool ok_ = true;
    QString reason_;
};

// The system's own text for an error number (errno here, GetLastError on
// Windows), e.g. "No space left on device".
QString SystemErrorText(int code);

} // namespace billscan
