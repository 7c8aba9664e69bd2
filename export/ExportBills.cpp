#include "ExportBills.h"

#include "CommitBehind.h"
#include "DoEvents.h"
#include "FileDialogs.h"
#include "Files.h"
#include "FolderCreate.h"
#include "TempFiles.h"
#include "Globals.h"
#include "KeptPages.h"
#include "PageWriters.h"
#include "PdfPagesAhead.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "WriteLog.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace billscan {

namespace {

void Notice(const QString& text, MessageIcon icon)
{
    ShowMessage({text, QStringLiteral("提醒"), icon, MessageButtons::Ok});
}

QString WithReason(const QString& text, const QString& reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral("\n原因：") + reason;
}

// Whether folder is one of the batch's hidden folders, made yet or not: an
// export that made one would leave its PDFs among what the batch keeps
// there, named as a bill's are ("A.tif.pdf" is bill "A.tif"'s PDF and what
// is kept for bill "A"), to go when that bill or the batch's last leaves.
bool IsHiddenFolderOf(const QString& folder, const QString& batchFolder)
{
    const QFileInfo named(QDir::cleanPath(QDir(folder).absolutePath()));
    if (!SameFile(named.absolutePath(), batchFolder))
        return false;
    for (const QString& hidden : {KeptPages::imagesFolderName(), KeptPages::wordsFolderName()})
        if (named.fileName().compare(hidden, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString ExportExtension(OutputType type)
{
    switch (type) {
    case OutputType::Pdf: return QStringLiteral(".pdf");
    case OutputType::Tif: return QStringLiteral(".tif");
    case OutputType::Jpg: return QStringLiteral(".jpg");
    case OutputType::Ofd: return QStringLiteral(".ofd");
    }
    return {};
}

namespace {

// The export folder as typed: a line break typed after the folder is not
// part of it; a relative folder is taken in the program folder, never in
// whatever folder the program happened to be started from.
QString ExportFolderOf(const ExportOptions& options)
{
    QString folder = options.folderText.trimmed();
    if (!folder.isEmpty() && QDir::isRelativePath(folder) && !gProgramFolder.isEmpty())
        folder = PathAddSlash(gProgramFolder) + folder;
    return folder;
}

// Why the export folder cannot take the bills, told to the clerk before any
// bill is touched; nothing when it can (made where it was missing).
std::optional<Failure> RefuseFolder(const QString& folder, const QString& batchFolder)
{
    const auto refused = [&](const QString& text) {
        Notice(text, MessageIcon::Critical);
        return Failure(text).during(kExportFolderStep, folder);
    };
    if (folder.isEmpty())
        return refused(QStringLiteral("请选择单据导出的路径！"));
    // Exporting into the batch folder would copy every bill onto itself
    // and then delete it; into one of its hidden folders, the PDFs would
    // go with what the batch keeps there once its last bill has left.
    if (SameFile(folder, batchFolder) || SameFile(folder, KeptPages(batchFolder).imagesFolder())
        || SameFile(folder, KeptPages(batchFolder).wordsFolder()) || IsHiddenFolderOf(folder, batchFolder)) {
        WriteLog(QStringLiteral("frmMain-btnCommit_Click-导出目录是单据批次目录：") + folder, gAppTitle);
        return refused(QStringLiteral("导出目录【") + folder
                       + QStringLiteral("】是扫描单据的批次目录，不能导出到这里，请选择其他目录！"));
    }
    // The folder itself is created even when its last name holds a dot,
    // and is tried once before the first bill: a folder the clerk cannot
    // write is said in one message that names it, before anything is
    // touched (the system's words go to the log).
    const auto refuse = [&](const QString& what, const QString& problem, const QString& system) {
        WriteLog(QStringLiteral("frmMain-btnCommit_Click-") + what + folder + QStringLiteral("：") + problem
                     + QStringLiteral(" (") + system + u')',
                 gAppTitle);
        return refused(QStringLiteral("导出目录【") + QDir::toNativeSeparators(folder) + QStringLiteral("】") + what
                       + QStringLiteral("：") + problem + QStringLiteral("，请选择其他目录！"))
            .withDetail(system);
    };
    try {
        FolderCreate(PathAddSlash(folder));
    } catch (const std::exception& e) {
        // Why, in the clerk's words: what the nearest folder that is
        // there allows.
        QFileInfo existing(folder);
        while (!existing.exists() && existing.absoluteFilePath() != existing.absolutePath())
            existing = QFileInfo(existing.absolutePath());
        const QString system = DescribeForLog(e);
        const Outcome writable = existing.isDir() ? FolderWritable(existing.absoluteFilePath()) : Outcome(true);
        QString problem = writable.reason();
        if (problem.isEmpty() && existing.exists() && !existing.isDir())
            problem = QStringLiteral("路径中的【%1】是文件，不是目录").arg(existing.fileName());
        if (problem.isEmpty())
            problem = QStringLiteral("路径无效或无法访问");
        return refuse(QStringLiteral("无法创建"), problem, system);
    }
    if (const Outcome writable = FolderWritable(folder); !writable)
        return refuse(QStringLiteral("不能写入"), writable.reason(), writable.failure().detail());
    return std::nullopt;
}

// The pages of the bills, read and prepared ahead of the one in hand for
// the output type chosen as the export starts (PDF or OFD); index gives a
// bill's place among them (-1: not among them).
struct PagesAhead {
    OutputType type = OutputType::Jpg;
    std::optional<PdfPagesAhead> pages;
    std::vector<int> index;
};

void StartPagesAhead(PagesAhead& ahead, const std::vector<QString>& billNumbers, const QString& batchFolder,
                     const ExportOptions& options)
{
    const int total = int(billNumbers.size());
    ahead.index.assign(size_t(total), -1);
    ahead.type = options.outputType ? options.outputType() : OutputType::Jpg;
    if (ahead.type != OutputType::Pdf && ahead.type != OutputType::Ofd)
        return;
    std::vector<QString> files;
    for (int i = total - 1; i >= 0; --i)
        if (IsSafeFileName(billNumbers[size_t(i)])) {
            ahead.index[size_t(i)] = int(files.size());
            files.push_back(batchFolder + PathSep() + billNumbers[size_t(i)] + QStringLiteral(".tif"));
        }
    ahead.pages.emplace(std::move(files), options.searchable ? batchFolder : QString(),
                        ahead.type == OutputType::Ofd ? PdfPagesAhead::Target::Ofd : PdfPagesAhead::Target::Pdf);
}

// One bill file written as its target of type `type`. A PDF or OFD is left
// complete under its temporary name in *pending, to be flushed and named
// behind the export; a TIF or JPG is complete under its name.
Outcome ExportBill(const QString& bill, OutputType type, const QString& source, const QString& target,
                   PagesAhead& ahead, int billIndex, const QString& batchFolder, const ExportOptions& options,
                   std::unique_ptr<PendingFile>* pending, const std::function<void(int page)>& waiting)
{
    if (!IsSafeFileName(bill)) {
        // ".tif" alone, or a number no file system takes as a name.
        const QString why = QStringLiteral("单据号不能作为文件名：【") + bill + u'】';
        WriteLog(QStringLiteral("frmMain-btnCommit_Click-") + why, gAppTitle);
        return Outcome::Failed(why);
    }
    // The type chosen as the export started has its pages prepared ahead;
    // another one chosen since reads the bill by itself.
    const bool fromAhead = ahead.pages && type == ahead.type;
    switch (type) {
    case OutputType::Pdf: {
        if (!fromAhead)
            return SaveToPDF(source, target);
        PdfDocumentOptions document;
        document.archive = options.searchable;
        document.title = bill;
        return WritePDF(*ahead.pages, ahead.index[size_t(billIndex)], source, target, pending,
                        options.searchable ? document : PdfDocumentOptions(), waiting);
    }
    case OutputType::Ofd: {
        // The bill file's time: when it was scanned, or last changed
        // (turned, a page added) after.
        OfdDocumentInfo document;
        document.billNumber = bill;
        document.scanned = QFileInfo(source).lastModified();
        if (fromAhead)
            return WriteOFD(*ahead.pages, ahead.index[size_t(billIndex)], source, target, pending, document, waiting);
        PdfPagesAhead alone({source}, options.searchable ? batchFolder : QString(), PdfPagesAhead::Target::Ofd);
        return WriteOFD(alone, 0, source, target, pending, document, waiting);
    }
    case OutputType::Tif: {
        // Copied as it is, so checked first as a PDF export reads it: a
        // damaged bill stays in the batch.
        const Outcome whole = CheckBillWhole(source);
        return whole ? DialogFileCopy(source, target) : whole;
    }
    case OutputType::Jpg: {
        // A JPEG holds one page: a bill scanned earlier with two pages
        // would lose its back page.
        Outcome counted;
        const int pages = TifPagesCount(source, &counted);
        if (!counted)
            return counted;
        if (pages > 1) {
            const QString why = QStringLiteral("单据有%1页，JPG格式只能导出1页的单据，请导出PDF或TIF格式").arg(pages);
            WriteLog(QStringLiteral("mdlImageProcess-SaveToJPG-") + why + QStringLiteral(" FileName:") + source,
                     gAppTitle);
            return Outcome::Failed(why);
        }
        return SaveToJPG2(source, target, options.mediumCompression && options.mediumCompression());
    }
    }
    return false;
}

// What was made of the exported bills' pages, dropped once the export ends
// (the keys gathered as the bills left); and what bills deleted or renamed
// outside the program left, once the batch is empty. So do the words of
// bills an export killed after they left had no time to take along: also
// when this export had no bill left.
struct ForgetOnReturn {
    QString batch;
    std::vector<QString> keys;
    ~ForgetOnReturn()
    {
        ForgetBatchPages(batch, keys);
        const KeptPages kept(batch);
        if ((!keys.empty() || QFileInfo(kept.imagesFolder()).isDir() || QFileInfo(kept.wordsFolder()).isDir())
            && QDir(batch).entryList(QDir::Files | QDir::System).isEmpty())
            ForgetAllPages(batch);
    }
};

} // namespace

ExportResult ExportBills(const std::vector<QString>& billNumbers, const QString& batchFolder,
                         const ExportOptions& options)
{
    ExportResult result;
    ForgetOnReturn exportedKeys{batchFolder, {}};
    const QString folder = ExportFolderOf(options);
    try {
        if (const std::optional<Failure> refused = RefuseFolder(folder, batchFolder)) {
            result.outcome = *refused;
            return result;
        }
        RemoveStaleTempFiles(folder);   // left by an export that was killed
        // Left by a reading of words or a preparing of pages that was
        // killed: their folders could not go with the batch's last bill.
        KeptPages(batchFolder).removeStaleTemps();

        const int total = int(billNumbers.size());
        PagesAhead ahead;
        StartPagesAhead(ahead, billNumbers, batchFolder, options);
        // Targets are flushed and named, and bills leave the batch, behind
        // the export; whenever the operator is told where it stands, both
        // folders agree.
        CommitBehind leaving(batchFolder);
        // A bill that could not be exported, told to the clerk; the export
        // ends there.
        const auto billFailed = [&](const QString& bill, const QString& reason) {
            const QString text = QStringLiteral("导出单据【") + bill + QStringLiteral("】出错,请检查后再重新导出！");
            Notice(WithReason(text, reason), MessageIcon::Critical);
            return Failure(WithReason(text, reason))
                .during(kExportBillStep, batchFolder + PathSep() + bill + QStringLiteral(".tif"))
                .withDetail(reason);
        };
        const auto reportFinished = [&] {
            for (CommitBehind::Finished& done : leaving.takeFinished()) {
                if (options.written)
                    options.written(done.target);
                ++result.exported;
                exportedKeys.keys.insert(exportedKeys.keys.end(), done.pageKeys.begin(), done.pageKeys.end());
            }
        };
        // Waits for what was given; false, the failure shown, when a target
        // could not be flushed or named: the export ends at that bill.
        const auto settle = [&] {
            leaving.finish(DoEvents);
            reportFinished();
            const std::optional<CommitBehind::Failed> failed = leaving.failure();
            if (!failed)
                return true;
            WriteLog(QStringLiteral("SaveToPDF-") + failed->failure.description(), gAppTitle);
            result.outcome = billFailed(failed->bill, failed->failure.description());
            return false;
        };
        for (int i = total - 1; i >= 0; --i) {
            if (leaving.failure()) {
                settle();
                return result;
            }
            if (options.cancelled && options.cancelled()) {
                result.cancelled = settle();
                return result;
            }
            const QString& bill = billNumbers[size_t(i)];
            if (options.progress)
                options.progress(total - 1 - i, total, bill);
            const QString source = batchFolder + PathSep() + bill + QStringLiteral(".tif");
            const OutputType type = options.outputType ? options.outputType() : OutputType::Jpg;
            const QString target = PathAddSlash(folder) + bill + ExportExtension(type);
            if (type == OutputType::Jpg && IsSafeFileName(bill) && options.twoPagesPerBill && options.twoPagesPerBill()) {
                if (!settle())
                    return result;
                const QString text = QStringLiteral("当前单据为【2页-正反面】，因此不能导出JPG，请选择导出PDF或TIF格式！");
                Notice(text, MessageIcon::Information);
                result.outcome = Failure(text).during(kExportJpgStep, folder);
                return result;
            }
            // A clerk who closes the window does not wait for the words of
            // the bill in hand: it stays in the batch.
            const auto waiting = [&](int page) {
                if (options.waiting)
                    options.waiting(bill, page);
                if (options.cancelled && options.cancelled())
                    throw Failure(QStringLiteral("导出已停止，单据【%1】留在批次中").arg(bill));
            };
            std::unique_ptr<PendingFile> pending;
            const Outcome ok = ExportBill(bill, type, source, target, ahead, i, batchFolder, options, &pending, waiting);
            if (!ok && options.cancelled && options.cancelled()) {
                // Stopped while the bill in hand waited for its words.
                result.cancelled = settle();
                return result;
            }
            if (!ok) {
                // A bill before this one whose target could not be finished
                // is where the export ended.
                if (!settle())
                    return result;
                result.outcome = billFailed(bill, ok.reason());
                return result;
            }
            std::optional<std::vector<QString>> keys;
            if (ahead.pages && type == ahead.type)
                keys = ahead.pages->pageKeys(ahead.index[size_t(i)]);
            if (!keys)
                keys = KeptPageKeys(source);
            leaving.add(bill, source, target, std::move(pending), std::move(*keys), DoEvents);
            reportFinished();
            DoEvents();
        }
        if (!settle())
            return result;
        if (options.progress)
            options.progress(total, total, QString());
        Notice(QStringLiteral("导出单据完成！"), MessageIcon::Information);
        return result;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("frmMain-btnCommit_Click-") + Describe(e), gAppTitle);
        // The log alone would leave the button looking dead to the operator.
        Notice(QStringLiteral("导出单据出错：") + Describe(e), MessageIcon::Critical);
        result.outcome = AsFailure(e).during(kExportStep);
        return result;
    }
}

} // namespace billscan
