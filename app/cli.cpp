#include "Allocator.h"
#include "BatchFolder.h"
#include "ExportBills.h"
#include "FileOps.h"
#include "IniFile.h"
#include "NumberText.h"
#include "Globals.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "WriteLog.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace billscan;

namespace {

void Print(FILE* out, const QString& text)
{
    const QByteArray bytes = EncodeNarrow(text) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

int Usage()
{
    Print(stderr, QStringLiteral("usage: billscan-cli [--folder PROGRAM_FOLDER] list\n"
                                 "       billscan-cli [--folder PROGRAM_FOLDER] export --to DIR --format pdf|tif|jpg"));
    return 2;
}

BatchListing Listing()
{
    // As the window does: a missing batch folder is created, and is empty.
    FolderCreate(PathAddSlash(gBatchFolder));
    return ListBatchFolder(gBatchFolder);
}

int List()
{
    const BatchListing listing = Listing();
    QString out;
    for (const BillRow& r : listing.recognised)
        out += QStringLiteral("recognised\t") + r.text + u'\t' + QString::number(r.sizeKB) + u'\n';
    for (const BillRow& r : listing.unrecognised)
        out += QStringLiteral("unrecognised\t") + r.text + u'\t' + QString::number(r.sizeKB) + u'\n';
    const QByteArray bytes = EncodeNarrow(out);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}

// A settings value as the window would take it, without writing defaults.
int SettingNumber(const QString& section, const QString& key, int fallback)
{
    const QString text = ReadProfileString(gIniFile, section, key);
    if (text.isEmpty())
        return fallback;
    try {
        return LeadingNumber(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

int Export(QStringList args)
{
    QString to, format;
    while (args.size() >= 2) {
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
    else
        return Usage();

    std::vector<QString> bills;
    for (const BillRow& r : Listing().recognised)
        bills.push_back(r.text);
    ExportOptions options;
    options.folderText = to;
    options.outputType = [type] { return type; };
    const bool twoPages = SettingNumber(QStringLiteral("Splite"), QStringLiteral("PageNums"), 1) != 1;
    const bool medium = SettingNumber(QStringLiteral("Scanner"), QStringLiteral("Compression"), 1) == 0;
    options.twoPagesPerBill = [twoPages] { return twoPages; };
    options.mediumCompression = [medium] { return medium; };
    options.written = [](const QString& file) { Print(stdout, file); };
    ImageControl pageCount, control;
    const ExportResult result = ExportBills(bills, gBatchFolder, options, pageCount, control);
    return result.status == ExportStatus::Completed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocator();
    QCoreApplication app(argc, argv);
    StderrPrompter prompter;   // messages of the export go to stderr
    SetPrompter(&prompter);
    QStringList args = app.arguments().mid(1);
    QString folder = QCoreApplication::applicationDirPath();
    if (args.size() >= 2 && args[0] == u"--folder") {
        folder = args[1];
        args = args.mid(2);
    }
    if (args.isEmpty())
        return Usage();
    InitProgramFolder(folder);
    gAppTitle = kAppTitle;
    gBatchFolder = PathJoin(gProgramFolder, QStringLiteral("Batchs"));

    const QString command = args.takeFirst();
    try {
        if (command == u"list" && args.isEmpty())
            return List();
        if (command == u"export")
            return Export(args);
    } catch (const std::exception& e) {
        Print(stderr, QStringLiteral("billscan-cli: ") + Describe(e));
        return 1;
    }
    return Usage();
}
