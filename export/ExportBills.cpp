#include "ExportBills.h"

#include "FileOps.h"
#include "Globals.h"
#include "PageWriters.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "WriteLog.h"

namespace billscan {

namespace {

// Trims spaces only: a line break typed into the folder box stays.
QString TrimSpaces(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == u' ')
        ++b;
    while (e > b && s[e - 1] == u' ')
        --e;
    return s.mid(b, e - b);
}

void Notice(const QString& text, MessageIcon icon)
{
    ShowMessage({text, QStringLiteral("提醒"), icon, MessageButtons::Ok});
}

} // namespace

QString ExportExtension(OutputType type)
{
    switch (type) {
    case OutputType::Pdf: return QStringLiteral(".pdf");
    case OutputType::Tif: return QStringLiteral(".tif");
    case OutputType::Jpg: return QStringLiteral(".jpg");
    }
    return {};
}

ExportResult ExportBills(const std::vector<QString>& billNumbers, const QString& batchFolder,
                         const ExportOptions& options, ImageControl& ImgPageCount, ImageControl& ImgControl)
{
    ExportResult result;
    try {
        const QString folder = TrimSpaces(options.folderText);
        if (folder.isEmpty()) {
            Notice(QStringLiteral("请选择单据导出的路径！"), MessageIcon::Critical);
            result.status = ExportStatus::NoFolder;
            return result;
        }
        // The folder itself is created even when its last name holds a dot.
        FolderCreate(PathAddSlash(folder));

        const int total = int(billNumbers.size());
        for (int i = total - 1; i >= 0; --i) {
            const QString& bill = billNumbers[size_t(i)];
            if (options.progress)
                options.progress(total - 1 - i, total, bill);
            const QString source = batchFolder + PathSep() + bill + QStringLiteral(".tif");
            const OutputType type = options.outputType ? options.outputType() : OutputType::Jpg;
            const QString target = PathAddSlash(folder) + bill + ExportExtension(type);
            bool ok = false;
            switch (type) {
            case OutputType::Pdf:
                ok = SaveToPDF(ImgPageCount, ImgControl, source, target);
                break;
            case OutputType::Tif:
                ok = DialogFileCopy(source, target);
                break;
            case OutputType::Jpg:
                if (options.twoPagesPerBill && options.twoPagesPerBill()) {
                    Notice(QStringLiteral("当前单据为【2页-正反面】，因此不能导出JPG，请选择导出PDF或TIF格式！"),
                           MessageIcon::Information);
                    result.status = ExportStatus::JpgRefused;
                    return result;
                }
                ok = SaveToJPG2(ImgControl, source, target, options.mediumCompression && options.mediumCompression());
                break;
            }
            if (!ok) {
                Notice(QStringLiteral("导出单据【") + bill + QStringLiteral("】出错,请检查后再重新导出！"),
                       MessageIcon::Critical);
                result.status = ExportStatus::BillFailed;
                result.failedBill = bill;
                return result;
            }
            // Every writer flushes its target before giving it its name, so
            // the bill may leave the batch now.
            if (options.written)
                options.written(target);
            ++result.exported;
            FileDelete(source);
        }
        if (options.progress)
            options.progress(total, total, QString());
        Notice(QStringLiteral("导出单据完成！"), MessageIcon::Information);
        result.status = ExportStatus::Completed;
        return result;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("frmMain-btnCommit_Click-") + QString::fromLocal8Bit(e.what()), gAppTitle);
        result.status = ExportStatus::Error;
        return result;
    }
}

} // namespace billscan
