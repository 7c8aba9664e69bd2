#pragma once

#include <QString>

#include <stdexcept>

namespace billscan {

// Base of every error this program raises. The description is kept as
// QString so that bill numbers and folder names in any script reach log lines
// and message boxes intact; what() gives the same text in UTF-8 for code that
// only knows std::exception.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description)
    {
    }
    const QString& description() const { return description_; }

private:
    QString description_;
};

// The description of any exception: ours as kept, a library's from its
// narrow text.
QString Describe(const std::exception& e);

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
