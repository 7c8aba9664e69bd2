#include "Batch.h"

#include "BillChanges.h"
#include "Files.h"
#include "TempFiles.h"
#include "Globals.h"
#include "TiffRotate.h"
#include "Trash.h"
#include "WriteLog.h"

namespace billscan {

void Batch::turnPage(const QString& billFile, int page, int quarterTurns) const
{
    const std::vector<QString> keptBefore = KeptForBill(billFile);
    rotateTiffPage(billFile, page, quarterTurns);
    AnnounceBillChanged(billFile, keptBefore);
}

Outcome Batch::replace(const QString& earlier, const QString& target,
                       const std::function<Outcome(const QString& temp)>& write) const
{
    Outcome written;
    try {
        WriteThroughTemp(target, [&](const QString& temp) {
            written = write(temp);
            if (!written)
                throw FileError(written.reason());
            const std::vector<QString> keys = KeptForBill(earlier);
            const TrashResult trashed = MoveToTrash(earlier);
            if (!trashed)
                throw FileError(QStringLiteral("原单据无法放入回收站，新扫描的页没有保存：") + trashed.reason);
            AnnounceBillRemoved(earlier, keys);
            WriteLog(QStringLiteral("TwainPRO1_PostScan-重扫的单据替换了原文件，原文件已放入回收站：") + trashed.file,
                     gAppTitle + QStringLiteral("[ScanView]"));
        });
    } catch (const FileError&) {
        if (!written)
            return written;   // the writer said why; the earlier bill untouched
        throw;
    }
    SyncFolder(folder_);
    return true;
}

bool Batch::release(const QString& billFile, const std::vector<QString>& keptBefore) const
{
    if (!RemoveFile(billFile))
        return false;
    AnnounceBillRemoved(billFile, keptBefore);
    return true;
}

} // namespace billscan
