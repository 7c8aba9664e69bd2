#include "FolderPicker.h"

namespace billscan {

namespace {
FolderPicker* gPicker = nullptr;
}

void SetFolderPicker(FolderPicker* picker)
{
    gPicker = picker;
}

QString BrowseForFolder(QWidget* owner, const QString& title)
{
    try {
        if (!gPicker)
            return {};
        QString path = gPicker->pick(owner, title);
        const qsizetype nul = path.indexOf(QChar(0));
        if (nul >= 0)
            path.truncate(nul);
        return path;
    } catch (...) {
        return {};
    }
}

} // namespace billscan
