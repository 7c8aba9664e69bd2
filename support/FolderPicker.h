#pragma once

#include <QString>

class QWidget;

namespace billscan {

// The system's folder browser, behind an interface so tests can script it.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or "" when cancelled.
    virtual QString pick(QWidget* owner, const QString& title) = 0;
};

void SetFolderPicker(FolderPicker* picker);

// Shows the installed picker; "" when cancelled, when none is installed, or
// on any failure.
QString BrowseForFolder(QWidget* owner, const QString& title);

} // namespace billscan
