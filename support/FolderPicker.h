#pragma once

#include <QString>

class QWidget;

namespace billscan {

// The system's folder browser, behind an interface so tests can script it.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or "" when cancelled. The browser opens at start
    // when it names a folder, else where the system opens it.
    virtual QString pick(QWidget* owner, const QString& title, const QString& start) = 0;
};

void SetFolderPicker(FolderPicker* picker);

// Shows the installed picker; "" when cancelled, when none is installed, or
// on any failure (logged). It opens at start when that is an existing folder.
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& start = QString());

} // namespace billscan
