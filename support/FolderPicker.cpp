/*
 * Forwards a folder request to the one installed picker and reduces a missing picker or a standard
 * exception to the empty answer of a cancel.
 */
#include "FolderPicker.h"

#include "Failure.h"
#include "Globals.h"
#include "WriteLog.h"

#include <QFileInfo>

namespace billscan {

namespace {
// Not owned: the picker must stay alive while installed.
FolderPicker* gPicker = nullptr;
}

void SetFolderPicker(FolderPicker* picker)
{
    gPicker = picker;
}

QString BrowseForFolder(QWidget* owner, const QString& title, const QString& start)
{
    try {
        if (!gPicker)
            return {};
        const QString from = !start.isEmpty() && QFileInfo(start).isDir() ? start : QString();
        QString path = gPicker->pick(owner, title, from);
        // Keeps only the text before the first NUL.
        const qsizetype nul = path.indexOf(QChar(0));
        if (nul >= 0)
            path.truncate(nul);
        return path;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("BrowseForFolder-Err:") + DescribeForLog(e), gAppTitle);
        return {};
    }
}

} // namespace billscan
