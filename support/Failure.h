#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace billscan {

// The one error of this program, thrown by every layer and carried back by
// Outcome: what failed, the file it concerns, our words for the clerk and the
// system's or library's own words for the log.
//
// The description is what the operator reads, kept as QString so that bill
// numbers and folder names in any script reach log lines and message boxes
// intact; what() gives the same text in UTF-8 for code that only knows
// std::exception. Where a library's own words help a support call but would
// only puzzle the operator (a driver's English status text, say), they go
// into the log text alone: the description followed by them, e.g. "进纸器卡纸
// (SANE: Document feeder jammed)". Without such words the log text is the
// description.
//
// operation and path are the context: "rename", "write", "remove" and the
// file it was done to, empty where the raiser knew neither (the description
// then says all there is). detail is the system's or library's own words
// alone ("Permission denied"), where a caller words the failure its own way.
// code is a code the caller acts on: the imaging layer's (ImagingError.h),
// or kNameTaken (Files.h); 0 for any other failure.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& description) : Failure(description, description) {}
    Failure(const QString& description, const QString& logText)
        : std::runtime_error(description.toStdString()), description_(description), logText_(logText)
    {
    }

    const QString& description() const { return description_; }
    const QString& logText() const { return logText_; }
    const QString& operation() const { return operation_; }
    const QString& path() const { return path_; }
    const QString& detail() const { return detail_; }
    int code() const { return code_; }

    // The same failure with its context set (an empty argument keeps what
    // is there): for the raiser, and for a caller that knows more than the
    // layer below.
    Failure during(const QString& operation, const QString& path = QString()) const
    {
        Failure f(*this);
        if (!operation.isEmpty())
            f.operation_ = operation;
        if (!path.isEmpty())
            f.path_ = path;
        return f;
    }
    Failure withCode(int code) const
    {
        Failure f(*this);
        f.code_ = code;
        return f;
    }
    Failure withDetail(const QString& detail) const
    {
        Failure f(*this);
        f.detail_ = detail;
        return f;
    }

private:
    QString description_;
    QString logText_;
    QString operation_;
    QString path_;
    QString detail_;
    int code_ = 0;
};

// The description of any exception: ours as kept, a library's from its
// narrow text.
QString Describe(const std::exception& e);
// The same for a log line: ours with its log text.
QString DescribeForLog(const std::exception& e);
// Any exception as a Failure: ours as it is, a library's with its text.
Failure AsFailure(const std::exception& e);

// What an operation with a Boolean result gives back: true, or false with
// the failure, so that a command that shows its own message can name it.
// Converts to bool, so it reads as the Boolean it replaces.
class Outcome {
public:
    Outcome(bool ok = true) : ok_(ok) {}   // NOLINT: a plain Boolean result converts
    Outcome(const Failure& failure) : ok_(false), failure_(failure) {}   // NOLINT: a failure is a false result
    static Outcome Failed(const QString& reason) { return Outcome(Failure(reason)); }
    static Outcome Failed(const std::exception& e) { return Outcome(AsFailure(e)); }

    operator bool() const { return ok_; }   // NOLINT: used where a Boolean was
    // The failure; for a false result made from a plain Boolean, one that
    // says only that it failed.
    Failure failure() const { return failure_ ? *failure_ : Failure(QString()); }
    // Its description ("" for true, or for a plain false).
    QString reason() const { return failure_ ? failure_->description() : QString(); }

private:
    bool ok_ = true;
    std::optional<Failure> failure_;
};

// The system's own text for an error number (errno here, GetLastError on
// Windows), e.g. "No space left on device".
QString SystemErrorText(int code);

} // namespace billscan
