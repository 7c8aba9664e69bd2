#pragma once

#include <QString>

namespace billscan {

enum class MessageIcon { None, Information, Warning, Critical };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct Message {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

// Shows modal messages to the operator. The window installs one that opens
// message boxes; the command line prints them; tests script the answers.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual MessageAnswer show(const Message& message) = 0;
};

// Prints to stderr and answers Ok / No; used when no window is up.
class StderrPrompter : public Prompter {
public:
    MessageAnswer show(const Message& message) override;
};

// The prompter in use (a StderrPrompter until one is installed).
Prompter& CurrentPrompter();
void SetPrompter(Prompter* prompter);   // nullptr restores the default

inline MessageAnswer ShowMessage(const Message& m) { return CurrentPrompter().show(m); }

} // namespace billscan
