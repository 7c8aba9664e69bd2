#include "BatchFolder.h"
#include "Globals.h"
#include "PathUtil.h"
#include "WriteLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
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
    Print(stderr, QStringLiteral("usage: billscan-cli [--folder PROGRAM_FOLDER] list"));
    return 2;
}

int List()
{
    const BatchListing listing = ListBatchFolder(gBatchFolder);
    for (const BillRow& r : listing.recognised)
        Print(stdout, QStringLiteral("recognised\t%1\t%2").arg(r.text).arg(r.sizeKB));
    for (const BillRow& r : listing.unrecognised)
        Print(stdout, QStringLiteral("unrecognised\t%1\t%2").arg(r.text).arg(r.sizeKB));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    } catch (const std::exception& e) {
        Print(stderr, QStringLiteral("billscan-cli: ") + QString::fromLocal8Bit(e.what()));
        return 1;
    }
    return Usage();
}
