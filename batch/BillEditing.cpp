#include "BillEditing.h"

#include "Batch.h"
#include "BatchFolder.h"
#include "BillChanges.h"
#include "DoEvents.h"
#include "Failure.h"
#include "Files.h"
#include "Globals.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "Trash.h"
#include "WriteLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace billscan {

namespace {

void Notice(const QString& text, MessageIcon icon = MessageIcon::Information)
{
    ShowMessage({text, QStringLiteral("提醒"), icon, MessageButtons::Ok});
}

// Two names that a case-insensitive or normalising file system (Windows,
// macOS) takes for one file have the same key.
QString NameKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// The entry of the batch folder that newName would collide with, other than
// ownName; empty when there is none. The folder is listed rather than asked
// for the one name, because a case-sensitive file system would let two bills
// differ only in case, and they could not both be exported to Windows.
QString CollidingEntry(const QString& batchFolder, const QString& newName, const QString& ownName)
{
    const QString key = NameKey(newName);
    const QStringList names =
        QDir(batchFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (name != ownName && NameKey(name) == key)
            return name;
    const QString newPath = PathJoin(batchFolder, newName);
    if (QFileInfo::exists(newPath) && !SameFile(newPath, PathJoin(batchFolder, ownName)))
        return newName;
    return {};
}

QString Extension(int listIndex)
{
    return listIndex == 0 ? kRecognisedExt : kUnrecognisedExt;
}

RenumberResult Renumber(const QString& batchFolder, int listIndex, const std::optional<QString>& rowText,
                        const QString& typedText)
{
    if (typedText.trimmed().isEmpty()) {
        Notice(QStringLiteral("请录入新单号，然后再按【确定】！"));
        return RenumberResult::Refused;
    }
    if (!rowText) {
        Notice(listIndex == 0 ? QStringLiteral("请选择已识别的单据，然后再修改单号！")
                              : QStringLiteral("请选择未识别的单据，然后再修改单号！"));
        return RenumberResult::Refused;
    }

    const QString oldName = *rowText + Extension(listIndex);
    const QString newName = typedText + kRecognisedExt;
    Outcome named = CheckFileName(typedText);
    if (named)
        named = CheckFileName(newName);
    if (!named) {
        // The one rule broken; spaces at either end shown, where a clerk
        // would not see them.
        QString shown = typedText;
        qsizetype lead = 0, trail = 0;
        while (lead < shown.size() && shown[lead] == u' ')
            ++lead;
        while (trail < shown.size() - lead && shown[shown.size() - 1 - trail] == u' ')
            ++trail;
        shown = QString(lead, QChar(0x2423)) + shown.mid(lead, shown.size() - lead - trail) + QString(trail, QChar(0x2423));
        Notice(QStringLiteral("单号【") + shown + QStringLiteral("】不能用作文件名：") + named.reason()
                   + QStringLiteral("。请重新录入单号！"),
               MessageIcon::Warning);
        return RenumberResult::Refused;
    }

    // The bill's own number, spelled as it is or in another Unicode form,
    // names the file it already has.
    const bool ownNumber = listIndex == 0
                           && typedText.normalized(QString::NormalizationForm_C)
                                  == rowText->normalized(QString::NormalizationForm_C);
    if (!ownNumber) {
        const QString taken = CollidingEntry(batchFolder, newName, oldName);
        if (!taken.isEmpty()) {
            Notice(QStringLiteral("单号【") + typedText + QStringLiteral("】已被单据文件“") + taken
                       + QStringLiteral("”使用（不区分大小写），不能改为这个单号！请录入其他单号。"),
                   MessageIcon::Warning);
            return RenumberResult::Refused;
        }
    }

    const QString question = (listIndex == 0 ? QStringLiteral("是否将已识别列表中单据【")
                                             : QStringLiteral("是否将未识别列表中单据【"))
                             + *rowText + QStringLiteral("】 修改为新单号【") + typedText + QStringLiteral("】？");
    if (ShowMessage({question, QStringLiteral("提醒"), MessageIcon::None, MessageButtons::YesNo}) != MessageAnswer::Yes)
        return RenumberResult::Cancelled;
    if (ownNumber)
        return RenumberResult::Unchanged;

    const QString oldPath = PathJoin(batchFolder, oldName);
    const QString newPath = PathJoin(batchFolder, newName);
    // One rename in the folder: a kill leaves the bill under one name or the
    // other, never under both (a copy and a delete would leave two bills
    // between them), and a new case of its own number on a case-insensitive
    // file system is the same step. It never replaces a file of that name.
    const bool moved = QFile::rename(oldPath, newPath);
    if (!moved) {
        Notice(QStringLiteral("修改单号失败！"), MessageIcon::Critical);
        return RenumberResult::Failed;
    }
    // The new name survives a power cut, as every other change of a bill
    // does; so does what is kept for it under the new name.
    SyncFolder(batchFolder);
    AnnounceBillRenamed(oldPath, newPath);
    return RenumberResult::Renamed;
}

} // namespace

RenumberResult RenumberBill(const QString& batchFolder, int listIndex, const std::optional<QString>& rowText,
                            const QString& typedText)
{
    try {
        return Renumber(batchFolder, listIndex, rowText, typedText);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("frmMain-btnSaveBillNo_Click-") + Describe(e), gAppTitle);
        return RenumberResult::Failed;
    }
}

Outcome RemoveBillFile(const QString& path, std::vector<TrashResult>* trashed)
{
    if (!QFileInfo(path).isFile())
        return Failure(QStringLiteral("单据文件已不在：") + path).during(QStringLiteral("delete"), path);
    const TrashResult result = TrashBill(path, QStringLiteral("单据没能放入回收站，没有删除："), QStringLiteral("delete"));
    if (trashed)
        trashed->push_back(result);
    DoEvents();
    return true;
}

Outcome DeleteBill(const QString& batchFolder, int listIndex, const QString& rowText, const QString& logLabel,
                   std::vector<TrashResult>* trashed)
{
    try {
        return RemoveBillFile(BillFilePath(batchFolder, listIndex, rowText), trashed);
    } catch (const std::exception& e) {
        WriteLog(logLabel + Describe(e), gAppTitle);
        return AsFailure(e);
    }
}

int DeleteAllBills(const QString& batchFolder, int listIndex, const std::vector<QString>& rowTexts,
                   std::vector<TrashResult>* trashed)
{
    int removed = 0;
    for (auto it = rowTexts.rbegin(); it != rowTexts.rend(); ++it)
        if (DeleteBill(batchFolder, listIndex, *it, QStringLiteral("frmMain-mnuDeleteAll_Click-"), trashed))
            ++removed;
    return removed;
}

int RestoreBills(const std::vector<TrashResult>& trashed)
{
    int restored = 0;
    for (const TrashResult& t : trashed) {
        if (RestoreFromTrash(t))
            ++restored;
        else
            WriteLog(QStringLiteral("frmMain-撤销删除-单据没能从回收站放回：") + t.file + QStringLiteral(" -> ") + t.original,
                     gAppTitle);
    }
    return restored;
}

} // namespace billscan
