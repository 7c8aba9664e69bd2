#include "Allocator.h"
#include "BackgroundPages.h"
#include "Batch.h"
#include "BatchFolder.h"
#include "BatchLock.h"
#include "BillEditing.h"
#include "BillReader.h"
#include "ExportBills.h"
#include "Files.h"
#include "KeptStores.h"
#include "Globals.h"
#include "PageWriters.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "WriteLog.h"
#include "GetBarcodeValue.h"
#include "ImageFileSource.h"
#include "PageCleanup.h"
#include "BillAssembler.h"
#include "Settings.h"
#include "SaneConfig.h"
#include "SaneSource.h"
#include "ScanRun.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cstdio>

using namespace billscan;

namespace {

void Print(FILE* out, const QString& text)
{
    const QByteArray bytes = EncodeNarrow(text) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

QString UsageText()
{
    return QStringLiteral(
                      "usage: billscan-cli [--folder PROGRAM_FOLDER] list\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] export --to DIR --format pdf|tif|jpg|ofd [--searchable]\n"
                      "       billscan-cli devices\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] scan [--device NAME] [--mode bw|grey|colour] [--dpi N] "
                      "[--pages-per-bill 1|2] [--drop-blank-backs]\n"
                      "       (--dpi one of 100 150 200 250 300 400)\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] import [--pages-per-bill 1|2] [--drop-blank-backs] FILE...\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] barcode FILE\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] renumber [--list recognised|unrecognised] ROW NEW\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] delete [--list recognised|unrecognised] ROW...\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] rotate [--list recognised|unrecognised] ROW PAGE left|right\n"
                      "--drop-blank-backs (two pages a bill only): a blank back page is not stored and its bill keeps the "
                      "front; the next sheet still starts the next bill. data.ini's DropBlankBack=1 (\"去除空白背面\" in the "
                      "window) does the same.\n"
                      "scan and import prepare the bills they store for a PDF export while the next pages come in, when "
                      "data.ini's OutputType=0 (\"PDF\" chosen in the window), as the window does in the background; the "
                      "command ends when they are ready.\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] read-words\n"
                      "--searchable (PDF and OFD): each page gets an invisible text layer of its Chinese and English words, "
                      "and a PDF is PDF/A-2b. data.ini's SearchablePdf=1 (\"可搜索PDF\" in the window) does the same. "
                      "read-words reads and keeps the words of every bill beforehand, as the window does in the background "
                      "while that box is ticked; a searchable export then only assembles them.\n"
                      "       billscan-cli [--folder PROGRAM_FOLDER] prepare\n"
                      "prepare makes the PDF images of every bill's grey and colour pages beforehand, as the window "
                      "does in the background while PDF is chosen, and keeps them beside the batch, so that a PDF "
                      "export (plain or searchable) copies them in place of converting the pages (the same PDFs, "
                      "byte for byte). What is made leaves with its bill.\n"
                      "ROW is a bill as list shows it; --list says which list when both have it.\n"
                      "renumber answers its confirmation question Yes: the command is the confirmation.\n"
                      "delete moves the bills to the system trash (to 回收站 beside Batchs where there is none; never deletes outright).");
}

int Usage()
{
    Print(stderr, UsageText());
    return 2;
}

int List()
{
    const BatchListing listing = PrepareBatchFolder(gBatchFolder);
    QString out;
    for (const BillRow& r : listing.recognised)
        out += QStringLiteral("recognised\t") + r.text + u'\t' + QString::number(r.sizeKB) + u'\n';
    for (const BillRow& r : listing.unrecognised)
        out += QStringLiteral("unrecognised\t") + r.text + u'\t' + QString::number(r.sizeKB) + u'\n';
    const QByteArray bytes = EncodeNarrow(out);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}

// The options as the window reads them, without writing defaults. A value
// the window refuses is refused here too: it and the keys after it keep the
// defaults of a first start, and stderr says so.
LoadedSettings Settings()
{
    // Every key first as on a first start (no file); reading stops at a bad
    // value, which and the keys after it keep these.
    LoadedSettings read;
    LoadSettings(QString(), read, false);
    try {
        LoadSettings(gIniFile, read, false);
    } catch (const std::exception& e) {
        Print(stderr, QStringLiteral("提醒: %1 中有无效的设置（%2），其后的设置按默认值。").arg(gIniFile, Describe(e)));
    }
    return read;
}

int Export(QStringList args)
{
    QString to, format;
    bool searchable = false;
    while (!args.isEmpty()) {
        if (args[0] == u"--searchable") {
            args.removeFirst();
            searchable = true;
            continue;
        }
        if (args.size() < 2)
            break;
        const QString opt = args.takeFirst();
        const QString value = args.takeFirst();
        if (opt == u"--to")
            to = value;
        else if (opt == u"--format")
            format = value.toLower();
        else
            return Usage();
    }
    if (!args.isEmpty() || to.isEmpty())
        return Usage();
    OutputType type;
    if (format == u"pdf")
        type = OutputType::Pdf;
    else if (format == u"tif")
        type = OutputType::Tif;
    else if (format == u"jpg")
        type = OutputType::Jpg;
    else if (format == u"ofd")
        type = OutputType::Ofd;
    else
        return Usage();

    std::vector<QString> bills;
    for (const BillRow& r : PrepareBatchFolder(gBatchFolder).recognised)
        bills.push_back(r.text);
    ExportOptions options;
    options.folderText = to;
    options.outputType = [type] { return type; };
    const LoadedSettings settings = Settings();
    const bool twoPages = *settings.pageNums != 1;
    const bool medium = *settings.compression == 0;
    options.twoPagesPerBill = [twoPages] { return twoPages; };
    options.mediumCompression = [medium] { return medium; };
    options.searchable = searchable || settings.searchablePdf.value_or(0) == 1;
    options.written = [](const QString& file) { Print(stdout, file); };
    const ExportResult result = ExportBills(bills, gBatchFolder, options);
    return result.completed() ? 0 : 1;
}

// The files of the batch's bills, both lists.
std::vector<QString> EveryBillFile()
{
    const BatchListing listing = PrepareBatchFolder(gBatchFolder);
    std::vector<QString> files;
    for (const BillRow& r : listing.recognised)
        files.push_back(BillFilePath(gBatchFolder, 0, r.text));
    for (const BillRow& r : listing.unrecognised)
        files.push_back(BillFilePath(gBatchFolder, 1, r.text));
    return files;
}

// The window's background work over every bill of the batch, at once;
// summary tells what was done (given the worker and the number of bills).
// Exit 1, with the first reason, when a bill could not be gone through.
int WorkThroughBatch(BackgroundPages::Options options,
                     const std::function<QString(const std::vector<std::unique_ptr<BackgroundPages>>&, int bills)>& summary)
{
    const std::vector<QString> files = EveryBillFile();
    QString failure;
    std::mutex failureMutex;
    options.billDone = [&](const QString&, int, const Outcome& done) {
        if (done)
            return;
        std::lock_guard lock(failureMutex);
        if (failure.isEmpty())
            failure = done.failure().logText();
    };
    // Nothing here waits for the operator: a worker on each of two cores,
    // each given every other bill (the window keeps one, at the lowest
    // priority, so that the scan never waits for it).
    const int count = std::clamp(QThread::idealThreadCount(), 1, 2);
    std::vector<std::unique_ptr<BackgroundPages>> workers;
    for (int i = 0; i < count; ++i)
        workers.push_back(std::make_unique<BackgroundPages>(options));
    for (size_t i = 0; i < files.size(); ++i)
        workers[i % size_t(count)]->add(files[i]);
    // The whole batch gone through: what is kept of pages no bill has goes.
    workers.front()->forgetPagesOfNoBillWhenIdle(gBatchFolder);
    for (const auto& worker : workers)
        worker->waitUntilIdle();
    Print(stderr, summary(workers, int(files.size())));
    if (!failure.isEmpty())
        Print(stderr, QStringLiteral("提醒: ") + failure);
    return failure.isEmpty() ? 0 : 1;
}

// Pages counted over every worker.
int TotalOf(const std::vector<std::unique_ptr<BackgroundPages>>& workers, int (BackgroundPages::*pages)() const)
{
    int total = 0;
    for (const auto& worker : workers)
        total += ((*worker).*pages)();
    return total;
}

// What the window does in the background while "可搜索PDF" is ticked, at
// once: the words of every bill are read and kept beside the batch, so that
// a searchable export only assembles them.
int ReadWords()
{
    BackgroundPages::Options options;
    options.readWords = true;
    return WorkThroughBatch(options, [](const auto& workers, int bills) {
        return QStringLiteral("提醒: 已识别%1张单据中%2页的文字")
            .arg(bills)
            .arg(TotalOf(workers, &BackgroundPages::pagesRecognised));
    });
}

// What the window does in the background while PDF is chosen, at once: the
// costly part of a PDF export, the grey and colour pages of every bill
// brought to the export's tables, done while the batch waits for it and
// kept beside the batch. Like reading words it leaves the bills alone, so
// it does not hold the batch's lock: a bill exported, turned or deleted
// meanwhile takes what was kept of it with it.
int Prepare()
{
    BackgroundPages::Options options;
    options.pdfJpegFactor = kPdfJpegFactor;
    return WorkThroughBatch(options, [](const auto& workers, int bills) {
        return QStringLiteral("提醒: 已为%1张单据预先准备%2页的PDF图像")
            .arg(bills)
            .arg(TotalOf(workers, &BackgroundPages::pagesPrepared));
    });
}

OcrArea SettingsOcrArea(const LoadedSettings& s)
{
    return OcrArea{*s.ocrLeft, *s.ocrTop, *s.ocrLeft300, *s.ocrTop300};
}

// Takes "--name value" pairs, and the flags given (no value; present as an
// empty value), off the front of args; false for an unknown name.
bool TakeOptions(QStringList& args, const QStringList& names, std::map<QString, QString>& values,
                 const QStringList& flags = {})
{
    for (;;) {
        if (!args.isEmpty() && flags.contains(args[0])) {
            values[args.takeFirst()] = QString();
            continue;
        }
        if (args.size() < 2 || !args[0].startsWith(QStringLiteral("--")))
            return true;
        if (!names.contains(args[0]))
            return false;
        values[args[0]] = args[1];
        args = args.mid(2);
    }
}

// Prints the window's messages and answers its questions Yes: whoever typed
// the command has already said what is to be done.
class ConfirmingPrompter : public StderrPrompter {
public:
    MessageAnswer show(const Message& message) override
    {
        StderrPrompter::show(message);
        return message.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }
};

// The list (0 recognised, 1 unrecognised) that has the row; -1, with the
// reason on stderr, when none or both have it. wanted is -1 for either.
int ListOfRow(const BatchListing& listing, const QString& row, int wanted)
{
    const auto has = [&row](const std::vector<BillRow>& rows) {
        return std::any_of(rows.begin(), rows.end(), [&row](const BillRow& r) { return r.text == row; });
    };
    const bool recognised = wanted != 1 && has(listing.recognised);
    const bool unrecognised = wanted != 0 && has(listing.unrecognised);
    if (recognised && unrecognised) {
        Print(stderr, QStringLiteral("提醒: 已识别和未识别列表中都有单据【") + row
                          + QStringLiteral("】，请用 --list recognised 或 --list unrecognised 指明是哪一个。"));
        return -1;
    }
    if (!recognised && !unrecognised) {
        Print(stderr, QStringLiteral("提醒: 单据列表中没有单据【") + row + QStringLiteral("】。"));
        return -1;
    }
    return recognised ? 0 : 1;
}

// Takes "--list recognised|unrecognised" off args: -1 without it, -2 for a
// list of another name.
int TakeListOption(QStringList& args)
{
    std::map<QString, QString> options;
    if (!TakeOptions(args, {QStringLiteral("--list")}, options))
        return -2;
    const auto it = options.find(QStringLiteral("--list"));
    if (it == options.end())
        return -1;
    return it->second == u"recognised" ? 0 : it->second == u"unrecognised" ? 1 : -2;
}

int Renumber(QStringList args)
{
    const int wanted = TakeListOption(args);
    if (wanted == -2 || args.size() != 2)
        return Usage();
    const int list = ListOfRow(PrepareBatchFolder(gBatchFolder), args[0], wanted);
    if (list < 0)
        return 1;
    Prompter& previous = CurrentPrompter();
    ConfirmingPrompter prompter;
    SetPrompter(&prompter);
    const RenumberResult result = RenumberBill(gBatchFolder, list, args[0], args[1]);
    SetPrompter(&previous);
    return result == RenumberResult::Renamed || result == RenumberResult::Unchanged ? 0 : 1;
}

int Delete(QStringList args)
{
    const int wanted = TakeListOption(args);
    if (wanted == -2 || args.isEmpty())
        return Usage();
    const BatchListing listing = PrepareBatchFolder(gBatchFolder);
    int code = 0;
    for (const QString& row : args) {
        const int list = ListOfRow(listing, row, wanted);
        if (list < 0 || !DeleteBill(gBatchFolder, list, row)) {
            if (list >= 0)
                Print(stderr, QStringLiteral("提醒: 单据【") + row + QStringLiteral("】没能删除。"));
            code = 1;
        }
    }
    return code;
}

// Turns one page of a bill a quarter turn and stores it, as the viewer's
// turn buttons do with "保存" ticked.
int Rotate(QStringList args)
{
    const int wanted = TakeListOption(args);
    bool isNumber = false;
    const int page = args.size() == 3 ? args[1].toInt(&isNumber) : 0;
    if (wanted == -2 || args.size() != 3 || !isNumber || (args[2] != u"left" && args[2] != u"right"))
        return Usage();
    const int list = ListOfRow(PrepareBatchFolder(gBatchFolder), args[0], wanted);
    if (list < 0)
        return 1;
    try {
        Batch(gBatchFolder).turnPage(BillFilePath(gBatchFolder, list, args[0]), page, args[2] == u"left" ? 1 : -1);
    } catch (const Failure& e) {
        Print(stderr, QStringLiteral("提醒: 单据【") + args[0] + QStringLiteral("】没能旋转：") + e.description());
        return 1;
    }
    return 0;
}

// A scan run as the window runs it, printing each bill file a page started.
// 0 when every page scanned was stored and the run ended as it should, 1
// otherwise (the reason on stderr).
int RunAssembled(ScanSource& source, const ScanSettings& settings, const LoadedSettings& loaded,
                 std::int16_t pagesPerBill, bool dropBlankBacks)
{
    PrepareBatchFolder(gBatchFolder);   // the batch folder made, and what killed commands left removed
    AssemblyOptions options;
    options.batchFolder = gBatchFolder;
    options.pagesPerBill = pagesPerBill;
    options.cleanup = *loaded.autoIO == 1;
    options.dropBlankBacks = dropBlankBacks;
    options.searchArea = SettingsOcrArea(loaded);
    BillAssembler assembler(options);
    // With PDF the chosen output type, the stored bills' JPEG pages are
    // prepared for the export as the window prepares them, on the core the
    // scan leaves idle while the next pages come in.
    std::optional<BackgroundPages> ahead;
    if (*loaded.outputType == 0)
        ahead.emplace(BackgroundPages::Options{.pdfJpegFactor = kPdfJpegFactor, .billDone = {}, .pageTaken = {}});
    RunHooks hooks;
    hooks.pageDone = [&ahead](const PageOutcome& outcome, const RunSummary&) {
        if (outcome.kind == PageOutcome::Kind::StartedBill)
            Print(stdout, outcome.billFile);
        if (ahead && outcome.stored())
            ahead->add(outcome.billFile);
    };
    ScanSettings run = settings;
    run.duplex = pagesPerBill != 1;
    const RunSummary summary = StartScan(source, run, assembler, hooks);
    CloseScan(&source);
    if (ahead)
        ahead->waitUntilIdle();   // still under the batch's lock
    if (const QString message = summary.messageText(); !message.isEmpty()) {
        Print(stderr, message);
        return 1;
    }
    Print(stderr, summary.statusText());
    return 0;
}

// Pages per bill: --pages-per-bill 1 or 2, else data.ini's; 0 for any other
// value given.
std::int16_t PagesPerBill(const std::map<QString, QString>& options, const LoadedSettings& loaded)
{
    const auto it = options.find(QStringLiteral("--pages-per-bill"));
    if (it == options.end())
        return std::int16_t(*loaded.pageNums == 1 ? 1 : 2);
    return it->second == u"1" ? 1 : it->second == u"2" ? 2 : 0;
}

const QString kDropBlankBacks = QStringLiteral("--drop-blank-backs");

// Blank backs are dropped with --drop-blank-backs or as data.ini says, and
// only with two pages a bill, as the window's box is there only with
// "2页-正反面". nullopt (said on stderr) for the flag with one page a bill.
std::optional<bool> DropBlankBacks(const std::map<QString, QString>& options, const LoadedSettings& loaded,
                                   std::int16_t pagesPerBill)
{
    const bool asked = options.count(kDropBlankBacks) > 0;
    if (asked && pagesPerBill == 1) {
        Print(stderr, QStringLiteral("提醒: --drop-blank-backs 只用于每张单据2页（正反面）。"));
        return std::nullopt;
    }
    return pagesPerBill != 1 && (asked || *loaded.dropBlankBack == 1);
}

// Runs the pages with the pages-per-bill and blank-back options of the
// command line or data.ini; a usage error for values they do not take.
int RunPages(ScanSource& source, const ScanSettings& settings, const LoadedSettings& loaded,
             const std::map<QString, QString>& options)
{
    const std::int16_t pagesPerBill = PagesPerBill(options, loaded);
    if (pagesPerBill == 0)
        return Usage();
    const std::optional<bool> dropBlankBacks = DropBlankBacks(options, loaded, pagesPerBill);
    if (!dropBlankBacks)
        return Usage();
    return RunAssembled(source, settings, loaded, pagesPerBill, *dropBlankBacks);
}

int Import(QStringList args)
{
    std::map<QString, QString> options;
    if (!TakeOptions(args, {QStringLiteral("--pages-per-bill")}, options, {kDropBlankBacks}) || args.isEmpty())
        return Usage();
    // A file of the batch imported would be stored over itself (the bill it
    // is, replaced after its first page): refused, as the export refuses
    // its own folder. So is anything below the batch folder.
    for (const QString& file : args) {
        for (QFileInfo folder(QFileInfo(file).absolutePath()); ; folder = QFileInfo(folder.absolutePath())) {
            if (SameFile(folder.absoluteFilePath(), gBatchFolder)) {
                Print(stderr, QStringLiteral("提醒: 【%1】在单据目录中，不能导入单据目录自己的文件。").arg(file));
                return 1;
            }
            if (folder.isRoot() || folder.absoluteFilePath() == folder.absolutePath())
                break;
        }
    }
    ImageFileSource source(args);
    ScanSettings settings;   // the files are as they are: nothing to send
    settings.showDialog = true;
    const LoadedSettings loaded = Settings();
    return RunPages(source, settings, loaded, options);
}

int Barcode(const QStringList& args)
{
    if (args.size() != 1)
        return Usage();
    PagePtr page;
    try {
        page = readBillPage(args[0], 1);
    } catch (const Failure& e) {
        Print(stderr, e.description());
        return 1;
    }
    const QString number = GetBarcodeValue(page, SettingsOcrArea(Settings()));
    if (number.isEmpty())
        return 1;
    Print(stdout, number);
    return 0;
}

int Devices()
{
    SaneSource source;
    for (const QString& name : source.devices())
        Print(stdout, name + u'\t' + source.describe(name));
    return 0;
}

int Scan(QStringList args)
{
    std::map<QString, QString> options;
    if (!TakeOptions(args,
                     {QStringLiteral("--device"), QStringLiteral("--mode"), QStringLiteral("--dpi"),
                      QStringLiteral("--pages-per-bill")},
                     options, {kDropBlankBacks})
        || !args.isEmpty())
        return Usage();
    SaneSource source;
    if (options.count(QStringLiteral("--device")))
        source.chooseDevice(options[QStringLiteral("--device")]);
    const LoadedSettings loaded = Settings();
    ScanSettings settings;
    settings.showDialog = false;
    static const QStringList modes = {QStringLiteral("bw"), QStringLiteral("grey"), QStringLiteral("colour")};
    settings.scanTypeIndex = options.count(QStringLiteral("--mode"))
        ? int(modes.indexOf(options[QStringLiteral("--mode")]))
        : int(kScanTypeItems.indexOf(*loaded.scanType));
    if (settings.scanTypeIndex < 0)
        return Usage();
    // A resolution of the window's list, as the window offers them.
    settings.dpiText = options.count(QStringLiteral("--dpi")) ? options[QStringLiteral("--dpi")] : *loaded.dpi;
    if (!kDpiItems.contains(settings.dpiText))
        return Usage();
    return RunPages(source, settings, loaded, options);
}

// --help: the usage, then what it leaves unsaid (the manual page is made
// from this text).
int Help()
{
    // The synopsis spelt as manual page makers expect it, the notes after it.
    QStringList synopsis, notes;
    for (const QString& line : UsageText().split(u'\n')) {
        if (line.startsWith(QStringLiteral("usage: ")))
            synopsis += QStringLiteral("Usage: ") + line.mid(7);
        else if (line.startsWith(QStringLiteral("       billscan-cli ")))
            synopsis += QStringLiteral("  or:  ") + line.mid(7);
        else
            notes += line.trimmed();
    }
    Print(stdout, synopsis.join(u'\n') + QStringLiteral("\n\n") + notes.join(QStringLiteral("\n\n")));
    Print(stdout, QStringLiteral(
                      "\n"
                      "Options before the command:\n"
                      "  --folder PROGRAM_FOLDER  work on the batch of this program folder (its\n"
                      "                           Batchs/ and data.ini) instead of the program's own\n"
                      "  --demo-scanner           add SANE's test device (a flatbed and a feeder of\n"
                      "                           ten sheets) to the scanners the system finds\n"
                      "  --help                   print this help and exit\n"
                      "  --version                print the version and exit\n"
                      "\n"
                      "The program folder is the folder of the executable; for a program installed\n"
                      "under a prefix (PREFIX/bin beside PREFIX/share/billscan) it is the user's data\n"
                      "folder, $XDG_DATA_HOME/billscan (usually ~/.local/share/billscan), as for the\n"
                      "window.\n"
                      "\n"
                      "Exit status: 0 on success, 1 when the command failed or was refused, 2 for\n"
                      "bad arguments."));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocator();
    QCoreApplication app(argc, argv);
    // What is kept of bills follows the commands' changes of them.
    ListenToBillChanges();
    StderrPrompter prompter;   // messages of the export go to stderr
    SetPrompter(&prompter);
    QStringList args = app.arguments().mid(1);
    const QString executableFolder = QCoreApplication::applicationDirPath();
    QString folder = DefaultProgramFolder(executableFolder);
    bool demoScanner = false;
    while (!args.isEmpty() && args[0].startsWith(QStringLiteral("--"))) {
        if (args[0] == u"--help")
            return Help();
        if (args[0] == u"--version") {
            Print(stdout, QStringLiteral("billscan-cli " BILLSCAN_VERSION));
            return 0;
        }
        if (args[0] == u"--demo-scanner") {
            demoScanner = true;
            args.removeFirst();
        } else if (args[0] == u"--folder" && args.size() >= 2) {
            folder = args[1];
            args = args.mid(2);
        } else {
            break;
        }
    }
    if (args.isEmpty())
        return Usage();
    InitProgramFolder(folder);
    // The demo scanner joins the system's scanners where --demo-scanner, the
    // run script or a test asks for it; SANE reads its configuration once.
    QString saneAdditions = qEnvironmentVariable("BILLSCAN_SANE_CONFIG_DIR");
    if (saneAdditions.isEmpty() && demoScanner)
        saneAdditions = DemoScannerConfigFolder(executableFolder);
    if (!saneAdditions.isEmpty()) {
        try {
            AddSaneBackends(saneAdditions);
        } catch (const std::exception& e) {
            Print(stderr, Describe(e));
        }
    }
    gAppTitle = kAppTitle;
    gBatchFolder = BatchFolderIn(gProgramFolder);

    const QString command = args.takeFirst();
    // Commands that change the batch's bill files hold its lock throughout.
    std::optional<BatchLock> lock;
    if (QStringList{QStringLiteral("export"), QStringLiteral("import"), QStringLiteral("scan"), QStringLiteral("renumber"),
                    QStringLiteral("delete"), QStringLiteral("rotate")}
            .contains(command)) {
        lock.emplace(gBatchFolder);
        if (!lock->locked()) {
            Print(stderr, QStringLiteral("提醒: ") + lock->refusal().description());
            return 1;
        }
    }
    try {
        if (command == u"list" && args.isEmpty())
            return List();
        if (command == u"export")
            return Export(args);
        if (command == u"import")
            return Import(args);
        if (command == u"barcode")
            return Barcode(args);
        if (command == u"devices" && args.isEmpty())
            return Devices();
        if (command == u"scan")
            return Scan(args);
        if (command == u"renumber")
            return Renumber(args);
        if (command == u"delete")
            return Delete(args);
        if (command == u"rotate")
            return Rotate(args);
        if (command == u"read-words" && args.isEmpty())
            return ReadWords();
        if (command == u"prepare" && args.isEmpty())
            return Prepare();
    } catch (const std::exception& e) {
        Print(stderr, QStringLiteral("billscan-cli: ") + Describe(e));
        return 1;
    }
    return Usage();
}
