#pragma once

#include "FolderPicker.h"
#include "Prompter.h"

class QWidget;

namespace billscan {

// Message boxes of the window.
class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    MessageAnswer show(const Message& message) override;

private:
    QWidget* owner_;
};

// The toolkit's folder dialog.
class QtFolderPicker : public FolderPicker {
public:
    QString pick(QWidget* owner, const QString& title, const QString& start) override;
};

} // namespace billscan
