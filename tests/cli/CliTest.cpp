#include "BarcodeFixtures.h"
#include "BarcodedPages.h"
#include "BatchLock.h"
#include "BillFiles.h"
#include "BillWriter.h"
#include "ExportFixtures.h"
#include "PageOps.h"
#include "PdfARules.h"
#include "KeptPages.h"
#include "PageKey.h"
#include "PrintedBill.h"
#include "MisbehavingDriver.h"
#include "NoisyPage.h"
#include "OfdRules.h"
#include "TestFolder.h"
#include "Trash.h"
#include "WriteLog.h"

#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace billscan::test {

class CliTest : public ProgramFolderTest {
protected:
    struct Run {
        int code = -1;
        QString out, err;
    };
    Run cli(QStringList args, const QString& workingFolder = QString())
    {
        QProcess p;
        if (!workingFolder.isEmpty()) {
            QDir().mkpath(workingFolder);
            p.setWorkingDirectory(workingFolder);
        }
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        p.waitForFinished(60000);
        return {p.exitCode(), DecodeNarrow(p.readAllStandardOutput()), DecodeNarrow(p.readAllStandardError())};
    }
    void writeBill(const QString& name)
    {
        auto page = std::make_shared<Page>();
        page->image = QImage(40, 30, QImage::Format_Grayscale8);
        page->image.fill(128);
        QDir().mkpath(path("Batchs"));
        billscan::writeBill(path("Batchs/") + name, {page});
    }
    // A file of small grey pages without a barcode, as a scanner that drops
    // files leaves them; each page a shade of its own.
    static void writeGreyPages(const QString& file, int count)
    {
        BillWriter writer(file);
        for (int i = 0; i < count; ++i) {
            Page page;
            page.image = QImage(200, 100, QImage::Format_Grayscale8);
            page.image.fill(200 - 30 * i);
            writer.add(page);
        }
        writer.commit();
    }
};

TEST_F(CliTest, ListUsesTheBatchListing)
{
    // The expected output has one line a bill with tabs between list, name without extension and
    // size, the recognised bills first.
    writeBill(QStringLiteral("a.tif"));
    // 2048 bytes must be listed as 2, that is 2048 / 1024, while the small a.tif is listed as 0.
    writeFile(path("Batchs/b.fs"), QByteArray(2048, 'x'));
    // None of these three may be listed: the extension has to be exactly .tif or .fs, in lower
    // case.
    for (const char* other : {"c.TIF", "d.tiff", "e.jpg"})
        writeFile(path("Batchs/") + QString::fromLatin1(other), "x");
    const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("list")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("recognised\ta\t0\nunrecognised\tb\t2\n"));
}

// --format ofd: a package a bill, named by its number, each one whole.
TEST_F(CliTest, ExportAsOfd)
{
    writeBill(QStringLiteral("A.tif"));
    writeGreyPages(path("Batchs/B.tif"), 2);
    const QString out = path("out");
    const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), out,
                       QStringLiteral("--format"), QStringLiteral("OFD")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, out + QStringLiteral("/B.ofd\n") + out + QStringLiteral("/A.ofd\n"));
    EXPECT_TRUE(QDir(path("Batchs")).entryList(QDir::Files).isEmpty());
    for (const auto& [name, pages] : {std::pair{"A", 1}, std::pair{"B", 2}}) {
        const std::map<QString, QByteArray> package = ReadOfdPackage(out + u'/' + QLatin1String(name) + QStringLiteral(".ofd"));
        EXPECT_EQ(OfdRuleViolations(package), QStringList()) << name;
        EXPECT_EQ(OfdPages(package).size(), size_t(pages)) << name;
    }
}

TEST_F(CliTest, ExportExitCodesAndOutput)
{
    writeBill(QStringLiteral("A.tif"));
    writeBill(QStringLiteral("B.tif"));
    const QString out = path("out");
    Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), out,
                 QStringLiteral("--format"), QStringLiteral("pdf")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, out + QStringLiteral("/B.pdf\n") + out + QStringLiteral("/A.pdf\n"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("导出单据完成！")));

    writeBill(QStringLiteral("C.tif"));
    writeFile(path("data.ini"), "[Splite]\nPageNums=2\n");
    r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), out,
             QStringLiteral("--format"), QStringLiteral("jpg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("【2页-正反面】")));
    EXPECT_TRUE(QFileInfo::exists(path("Batchs/C.tif")));

    // A TIF export copies a bill as it is, once every page of it reads: one
    // that does not stays, named, and the export says so.
    writeFile(path("Batchs/D.tif"), "not a tiff");
    r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), out,
             QStringLiteral("--format"), QStringLiteral("tif")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("导出单据【D】出错"))) << r.err.toStdString();
    EXPECT_EQ(readFile(path("Batchs/D.tif")), "not a tiff");
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/D.tif")));
    QFile::remove(path("Batchs/D.tif"));

    writeFile(path("Batchs/E.tif"), "not a tiff");
    r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), out,
             QStringLiteral("--format"), QStringLiteral("pdf")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("导出单据【E】出错"))) << r.err.toStdString();

    for (const QStringList& bad : {QStringList{}, QStringList{QStringLiteral("frobnicate")},
                                   QStringList{QStringLiteral("export"), QStringLiteral("--to"), out},
                                   QStringList{QStringLiteral("export"), QStringLiteral("--to"), out,
                                               QStringLiteral("--format"), QStringLiteral("png")},
                                   QStringList{QStringLiteral("list"), QStringLiteral("extra")}}) {
        r = cli(QStringList{QStringLiteral("--folder"), tmp_.path()} + bad);
        EXPECT_EQ(r.code, 2) << bad.join(u' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("usage:")));
    }
}

TEST_F(CliTest, ExportRefusalsAndReasonsReachTheCommandLine)
{
    for (const char* n : {"A.tif", "B.tif"})
        writeBill(QString::fromLatin1(n));
    const QByteArray a = readFile(path("Batchs/A.tif"));
    for (const QString& into : {path("Batchs"), path("Batchs/"), path("Batchs/../Batchs/")}) {
        const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), into,
                           QStringLiteral("--format"), QStringLiteral("tif")});
        EXPECT_EQ(r.code, 1) << into.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QStringLiteral("批次目录"))) << r.err.toStdString();
        EXPECT_EQ(readFile(path("Batchs/A.tif")), a);
        EXPECT_TRUE(QFileInfo::exists(path("Batchs/B.tif")));
    }

    writeFile(path("blocker"), "x");
    Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"),
                 path("blocker/out"), QStringLiteral("--format"), QStringLiteral("pdf")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("】无法创建：路径中的【blocker】是文件，不是目录"))) << r.err.toStdString();

    // A name that is not valid in the file system's encoding does not block
    // the other bills.
    const QByteArray odd = QFile::encodeName(path("Batchs/")) + "\xff\xfe.tif";
    QFile::copy(path("Batchs/A.tif"), QFile::decodeName(odd));
    ASSERT_EQ(::rename(QFile::encodeName(QFile::decodeName(odd)).constData(), odd.constData()), 0);
    r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"), path("out"),
             QStringLiteral("--format"), QStringLiteral("pdf")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("B.pdf")}));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(odd)) || ::access(odd.constData(), F_OK) == 0);
}

// Pages through the page handler from the command line: numbers read from
// the barcodes name the bills, two pages a bill, an odd last page, a number
// that is no file name.
TEST_F(CliTest, ImportAndBarcodeCommands)
{
    const QString file = path("pages.tif");
    WriteBarcodedPages(file, {"A123", "", "B7", "Z9", "X/1"});

    Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("barcode"), file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("A123\n"));

    r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), QStringLiteral("--pages-per-bill"),
             QStringLiteral("2"), file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(lines[0], path("Batchs/A123.tif"));
    EXPECT_EQ(lines[1], path("Batchs/B7.tif"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(".fs"))) << "a number with a separator is no file name";
    EXPECT_EQ(PagesOf(lines[0]), 2);
    EXPECT_EQ(PagesOf(lines[1]), 2) << "the back page's own barcode is not read";
    EXPECT_EQ(PagesOf(lines[2]), 1);
}

// The command line reads data.ini as the window does, refusing the same
// values; a page it cannot store ends the run with exit code 1 and the
// reason (it used to be counted as stored, exit 0).
TEST_F(CliTest, ImportReadsTheWindowsSettingsAndFailsWhenAPageIsNotStored)
{
    const QString file = path("pages.tif");
    writeGreyPages(file, 3);
    writeFile(path("data.ini"), "[Scanner]\nDPI=300dpi\n[Splite]\nPageNums=1\n");
    Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), file});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("中有无效的设置"))) << "300dpi is refused, as the window refuses it";
    EXPECT_TRUE(r.err.contains(QStringLiteral("扫描完成：3页，3张单据"))) << "PageNums after it takes its default, 1";
    EXPECT_EQ(readFile(path("data.ini")), "[Scanner]\nDPI=300dpi\n[Splite]\nPageNums=1\n") << "nothing written";

    // A disk too full for the second page (a file size limit, which the
    // command inherits, stands in for it).
    const PagePtr noisy = NoisyPage();
    billscan::writeBill(file, {noisy, noisy});
    QDir(path("Batchs")).removeRecursively();
    {
        FileSizeLimit full(20000);
        r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), QStringLiteral("--pages-per-bill"),
                 QStringLiteral("2"), file});
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("扫描没有完成：第1页没能保存"))) << r.err.toStdString();
    EXPECT_TRUE(QDir(path("Batchs")).entryList(QDir::Files).isEmpty());
}

// With PDF the chosen output type an import leaves every bill it stored (a
// back appended too) prepared for the export, plain or searchable: the
// images of its JPEG pages; with another type nothing.
TEST_F(CliTest, ImportPreparesTheStoredBillsWhenPdfIsChosen)
{
    const QString file = path("pages.tif");
    writeGreyPages(file, 4);
    const KeptPages pages(path("Batchs"));
    struct Case {
        const char* ini;
        bool jpegPages;
    };
    for (const Case& c : {Case{"OutputType=0\n", true}, Case{"OutputType=0\nSearchablePdf=1\n", true},
                          Case{"OutputType=1\n", false}}) {
        SCOPED_TRACE(c.ini);
        QDir(path("Batchs")).removeRecursively();
        writeFile(path("data.ini"), QByteArray("[Scanner]\n") + c.ini);
        const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"),
                           QStringLiteral("--pages-per-bill"), QStringLiteral("2"), file});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QStringList stored = r.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(stored.size(), 2) << r.out.toStdString();
        for (const QString& bill : stored) {
            const std::vector<QString> keys = BillPageKeys(bill);
            ASSERT_EQ(keys.size(), 2u);
            for (const QString& key : keys)
                EXPECT_EQ(pages.image(key).has_value(), c.jpegPages) << bill.toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(pages.imagesFolder()), c.jpegPages);
    }
}

// --drop-blank-backs, or DropBlankBack=1 in data.ini: with two pages a bill
// blank backs are left out, their bills keep the front, and the sheet after
// one still starts the next bill. The flag with one page a bill is refused
// before anything is read.
TEST_F(CliTest, ImportDropsBlankBacksWhenAsked)
{
    const QString file = path("pages.tif");
    {
        // Fronts A1, B2, C3; backs: blank with dust, a bill's print, blank.
        const auto blank = [](unsigned seed) {
            QImage page = blankPage(1654, 2339);
            addSpeckle(page, 0.0002, 2, seed);
            return page;
        };
        const auto front = [](const std::string& number) {
            QImage page = billPage(1654, 2339, 200, 3);
            stamp(page, symbolImage({ZXing::BarcodeFormat::Code128, number, 3, 0}), QPoint(60, 60));
            return page;
        };
        const QImage pages[] = {front("A1"), blank(1), front("B2"), billPage(1654, 2339, 200, 4), front("C3"), blank(2)};
        BillWriter writer(file);
        for (const QImage& page : pages)
            writer.add(*pageOf(page, 200));
        writer.commit();
    }
    const auto check = [&](const Run& r) {
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, path("Batchs/A1.tif") + u'\n' + path("Batchs/B2.tif") + u'\n' + path("Batchs/C3.tif") + u'\n');
        EXPECT_TRUE(r.err.contains(QStringLiteral("扫描完成：4页，3张单据，已去除空白页 2 页"))) << r.err.toStdString();
        EXPECT_EQ(PagesOf(path("Batchs/A1.tif")), 1);
        EXPECT_EQ(PagesOf(path("Batchs/B2.tif")), 2);
        EXPECT_EQ(PagesOf(path("Batchs/C3.tif")), 1);
        QDir(path("Batchs")).removeRecursively();
    };
    check(cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), QStringLiteral("--pages-per-bill"),
               QStringLiteral("2"), QStringLiteral("--drop-blank-backs"), file}));
    writeFile(path("data.ini"), "[Splite]\nPageNums=2\n[Scanner]\nDropBlankBack=1\n");
    check(cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), file}));

    for (const QStringList& args : {QStringList{"import", "--drop-blank-backs", "--pages-per-bill", "1", file},
                                    QStringList{"scan", "--pages-per-bill", "1", "--drop-blank-backs"}}) {
        const Run r = cli(QStringList{QStringLiteral("--folder"), tmp_.path()} + args);
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--drop-blank-backs 只用于每张单据2页"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage:")));
    }
    EXPECT_FALSE(QFileInfo::exists(path("Batchs"))) << "nothing was scanned";
}

// A scanner driver that crashes takes only the scanner worker with it: the
// command says which scanner, page and signal, keeps the pages that came
// whole, and exits 1; a sound driver's run exits 0.
TEST_F(CliTest, ADriverThatCrashesEndsTheScanWithAMessage)
{
    MisbehavingDriver driver;
    struct Case {
        const char* fault;
        int code, bills;
        const char* message;
    };
    for (const Case& c : {Case{"sound", 0, 3, "扫描完成：3页，3张单据"},
                          Case{"crash-read", 1, 1, "扫描仪“misbehave:crash-read”的驱动程序在第2页意外退出（信号11），扫描已停止"},
                          Case{"abort-start", 1, 0, "扫描仪“misbehave:abort-start”的驱动程序在第1页意外退出（信号6），扫描已停止"},
                          Case{"crash-open", 1, 0, "扫描仪“misbehave:crash-open”的驱动程序在打开时意外退出（信号11）"}}) {
        SCOPED_TRACE(c.fault);
        QDir(path("Batchs")).removeRecursively();
        const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("scan"), QStringLiteral("--device"),
                           QStringLiteral("misbehave:") + QLatin1String(c.fault), QStringLiteral("--pages-per-bill"),
                           QStringLiteral("1")});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_EQ(r.out.count(u'\n'), c.bills) << r.out.toStdString();
        EXPECT_EQ(QDir(path("Batchs")).entryList(QDir::Files).size(), c.bills);
    }
}

// A bill of the batch (or anything below the batch folder) given to import
// would be stored over itself: refused, the bill as it was.
TEST_F(CliTest, ImportingAFileOfTheBatchIsRefused)
{
    writeBill(QStringLiteral("A1.tif"));
    writeFile(path("Batchs/.ocr/k.txt"), "words");
    const QByteArray before = readFile(path("Batchs/A1.tif"));
    for (const QString& file : {path("Batchs/A1.tif"), path("Batchs/../Batchs/A1.tif"), path("Batchs/.ocr/k.txt")}) {
        SCOPED_TRACE(file.toStdString());
        const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), file});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("不能导入单据目录自己的文件"))) << r.err.toStdString();
    }
    EXPECT_EQ(readFile(path("Batchs/A1.tif")), before);
    EXPECT_EQ(QDir(path("Batchs")).entryList(QDir::Files), QStringList{QStringLiteral("A1.tif")});
}

// The demo scanner's feeder of ten sheets through the scanner worker, one
// and two pages a bill (the demo scanner alone: the system's backends would
// search the network).
TEST_F(CliTest, TheDemoScannersFeederFillsTheBatch)
{
    const QByteArray config = qgetenv("SANE_CONFIG_DIR");
    qputenv("SANE_CONFIG_DIR", BILLSCAN_SANE_CONFIG_DIR);
    const auto restore = qScopeGuard([&config] { qputenv("SANE_CONFIG_DIR", config); });
    for (const int pagesPerBill : {1, 2}) {
        SCOPED_TRACE(pagesPerBill);
        QDir(path("Batchs")).removeRecursively();
        const Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("scan"), QStringLiteral("--device"), QStringLiteral("test:0"),
                           QStringLiteral("--mode"), QStringLiteral("grey"), QStringLiteral("--dpi"),
                           QStringLiteral("100"), QStringLiteral("--pages-per-bill"), QString::number(pagesPerBill)});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        const int bills = 10 / pagesPerBill;
        EXPECT_TRUE(r.err.contains(QStringLiteral("扫描完成：10页，%1张单据").arg(bills))) << r.err.toStdString();
        const QStringList stored = QDir(path("Batchs")).entryList(QDir::Files);
        ASSERT_EQ(stored.size(), bills);
        EXPECT_EQ(PagesOf(path("Batchs/") + stored.front()), pagesPerBill);
    }
}

// Numbers on the command line are checked before anything is scanned: a
// resolution not in the window's list, pages per bill other than 1 or 2.
TEST_F(CliTest, BadNumbersAreRefusedWithTheUsage)
{
    // Text, zero, a negative number, one outside the list and one with a unit behind it. No x.tif
    // is ever made: the number has to be refused before the file is looked for.
    const QStringList bad[] = {
        {"scan", "--dpi", "abc"}, {"scan", "--dpi", "0"}, {"scan", "--dpi", "-5"}, {"scan", "--dpi", "1"},
        {"scan", "--dpi", "300dpi"}, {"scan", "--pages-per-bill", "0"}, {"scan", "--pages-per-bill", "3"},
        {"import", "--pages-per-bill", "abc", "x.tif"}, {"import", "--pages-per-bill", "0", "x.tif"},
    };
    for (const QStringList& args : bad) {
        const Run r = cli(QStringList{QStringLiteral("--folder"), tmp_.path()} + args);
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("usage:"))) << args.join(u' ').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path("Batchs"))) << "nothing was scanned";
}

// A second writer on a batch is refused, with the reason; readers go on.
TEST_F(CliTest, CommandsThatChangeTheBatchWaitForItsLock)
{
    writeBill(QStringLiteral("A1.tif"));
    {
        // The test holds the lock in the window's place. Without the check that it got it, the
        // refusals below would prove nothing.
        BatchLock window(path("Batchs"));
        ASSERT_TRUE(window.locked());
        // Each command here would move, rename or rewrite a bill. An export counts among them,
        // because exported bills leave the batch.
        for (const QStringList& args : {QStringList{"delete", "A1"}, QStringList{"renumber", "A1", "A2"},
                                        QStringList{"rotate", "A1", "1", "left"}, QStringList{"export", "--to", path("out"), "--format", "pdf"}}) {
            const Run r = cli(QStringList{QStringLiteral("--folder"), tmp_.path()} + args);
            EXPECT_EQ(r.code, 1) << args.join(u' ').toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("单据目录正在被另一个程序使用"))) << r.err.toStdString();
        }
        // Listing only reads, so it has to work while the lock is held, and it shows the bill
        // untouched by the four refusals.
        const Run list = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("list")});
        EXPECT_EQ(list.code, 0);
        EXPECT_TRUE(list.out.contains(QStringLiteral("A1")));
        EXPECT_TRUE(QFileInfo::exists(path("Batchs/A1.tif")));
    }
    // The lock went with the block. The delete that was refused above now succeeds, so nothing but
    // the lock had stopped it.
    EXPECT_EQ(cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("delete"), QStringLiteral("A1")}).code, 0);
}

// The window's list editing from the command line, step after step on one
// batch: the same rules and messages, refusals on stderr with exit code 1.
TEST_F(CliTest, RenumberAndDeleteCommands)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));   // not the machine's trash
    // Each file holds its own name as its content, so the checks at the end can tell which file
    // became which. None is a real image: these commands do not need to decode a page.
    for (const char* n : {"a.tif", "B.tif", "u.fs", "twin.tif", "twin.fs"})
        writeFile(path("Batchs/") + QString::fromLatin1(n), n);
    struct Step {
        QStringList args;
        int code;
        QString err;         // a text stderr must hold
        QStringList files;   // the batch folder afterwards
    };
    const QString R = QStringLiteral("renumber"), D = QStringLiteral("delete"), L = QStringLiteral("--list");
    // Each step starts from the files the one before left. A new number turns u.fs into 888.tif,
    // so the bill becomes recognised. "b" is refused because B.tif differs only in case, while "a"
    // to "A" passes, as the bill only meets itself. "twin" is in both lists and needs --list until
    // twin.fs has become 7.tif. Deleting A, B and gone removes the two that exist and still ends
    // with 1.
    const std::vector<Step> steps = {
        {{R, "u", "888"}, 0, QStringLiteral("是否将未识别列表中单据【u】 修改为新单号【888】？"),
         {"888.tif", "a.tif", "B.tif", "twin.fs", "twin.tif"}},
        {{R, "a", "b"}, 1, QStringLiteral("已被单据文件“B.tif”使用"), {"888.tif", "a.tif", "B.tif", "twin.fs", "twin.tif"}},
        {{R, "a", "x/y"}, 1, QStringLiteral("不能用作文件名"), {"888.tif", "a.tif", "B.tif", "twin.fs", "twin.tif"}},
        {{R, "gone", "7"}, 1, QStringLiteral("单据列表中没有单据【gone】"), {"888.tif", "a.tif", "B.tif", "twin.fs", "twin.tif"}},
        {{R, "twin", "7"}, 1, QStringLiteral("--list"), {"888.tif", "a.tif", "B.tif", "twin.fs", "twin.tif"}},
        {{R, L, "unrecognised", "twin", "7"}, 0, {}, {"7.tif", "888.tif", "a.tif", "B.tif", "twin.tif"}},
        {{R, "a", "A"}, 0, {}, {"7.tif", "888.tif", "A.tif", "B.tif", "twin.tif"}},
        {{D, "A", "B", "gone"}, 1, QStringLiteral("单据列表中没有单据【gone】"), {"7.tif", "888.tif", "twin.tif"}},
        {{D, L, "unrecognised", "twin"}, 1, QStringLiteral("单据列表中没有单据【twin】"), {"7.tif", "888.tif", "twin.tif"}},
        {{D, "twin"}, 0, {}, {"7.tif", "888.tif"}},
        {{R, "7"}, 2, QStringLiteral("usage:"), {"7.tif", "888.tif"}},
        {{D, L, "both", "7"}, 2, QStringLiteral("usage:"), {"7.tif", "888.tif"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args.join(u' ').toStdString());
        const Run r = cli(QStringList{QStringLiteral("--folder"), tmp_.path()} + step.args);
        EXPECT_EQ(r.code, step.code) << r.err.toStdString();
        // A string contains the empty text, so steps without a message pass here whatever standard
        // error says.
        EXPECT_TRUE(r.err.contains(step.err)) << r.err.toStdString();
        // Hidden files are listed too, so a forgotten temporary file would show. Sorting without
        // regard to case keeps a.tif and A.tif in the same place in the expected lists.
        EXPECT_EQ(QDir(path("Batchs")).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase),
                  step.files);
    }
    EXPECT_EQ(readFile(path("Batchs/888.tif")), "u.fs");
    EXPECT_EQ(readFile(path("Batchs/7.tif")), "twin.fs");
    // Only the deleted bills are in the trash. The file twin.fs is missing from it because it was
    // renumbered, not deleted.
    EXPECT_EQ(QDir(path("xdg/Trash/files")).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("A.tif"), QStringLiteral("B.tif"), QStringLiteral("twin.tif")}));
}

// A rescan on a disk that takes no trash (another disk than the home
// trash's, a file where its top's .Trash-$uid would be) keeps the older bill
// in the recovery folder beside the batch folder, and the log says where.
TEST_F(CliTest, RescanOnADiskWithoutTrashKeepsTheOlderBillInTheRecoveryFolder)
{
    TmpfsMount disk(path("disk"));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason().toStdString();
    writeFile(path("disk/.Trash-") + QString::number(::getuid()), "not a folder");
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString program = path("disk/prog");
    writeFile(program + QStringLiteral("/Batchs/B0005.tif"), "the older scan");
    WriteBarcodedPages(path("page.tif"), {"B0005"});

    const Run r = cli({QStringLiteral("--folder"), program, QStringLiteral("import"), path("page.tif")});

    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, program + QStringLiteral("/Batchs/B0005.tif\n"));
    EXPECT_EQ(PagesOf(program + QStringLiteral("/Batchs/B0005.tif")), 1);
    const QString kept = program + QStringLiteral("/回收站/files/B0005.tif");
    EXPECT_EQ(readFile(kept), "the older scan");
    EXPECT_TRUE(readFile(program + QStringLiteral("/回收站/info/B0005.tif.trashinfo"))
                    .contains("\nPath=" + QFile::encodeName(program + QStringLiteral("/Batchs/B0005.tif")).toPercentEncoding("/")
                              + '\n'));
    QString log;
    for (const QString& f : QDir(program + QStringLiteral("/Log")).entryList(QDir::Files))
        log += DecodeNarrow(readFile(program + QStringLiteral("/Log/") + f));
    EXPECT_TRUE(log.contains(kept)) << log.toStdString();
}

// Without a home trash (its data folder is a file) neither a delete nor a
// rescan makes anything in the working directory; each older bill is in a
// trash of its disk, once.
TEST_F(CliTest, DeleteAndRescanWithoutAHomeTrashMakeNothingInTheWorkingDirectory)
{
    // With a plain file as the data folder, no Trash folder can be made below it.
    writeFile(path("xdgfile"), "not a folder");
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdgfile")));
    writeFile(path("Batchs/A.tif"), "bill A");
    writeFile(path("Batchs/B0005.tif"), "the older scan");
    WriteBarcodedPages(path("page.tif"), {"B0005"});

    // The child gets a working directory of its own, where a trash path that came out relative
    // would show up as a new entry.
    Run r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("delete"), QStringLiteral("A")}, path("cwd"));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), path("page.tif")}, path("cwd"));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    EXPECT_EQ(EntriesBelow(path("cwd")), QStringList());
    EXPECT_EQ(QDir(path("Batchs")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("B0005.tif")});
    // The search goes by content, not by name, through the trash folders offered for the batch, as
    // a trash may rename what it takes. A count of 0 would mean the bill is lost, 2 that it was
    // put away twice.
    for (const QByteArray& older : {QByteArray("bill A"), QByteArray("the older scan")}) {
        int copies = 0;
        for (const TrashFolder& trash : TrashFoldersFor(path("Batchs")))
            for (const QString& f : QDir(trash.path + QStringLiteral("/files")).entryList(QDir::Files))
                copies += readFile(trash.path + QStringLiteral("/files/") + f) == older;
        EXPECT_EQ(copies, 1) << older.toStdString();
    }
}

// A delete on a full disk fails, says so and leaves the bill; the trash gets
// no empty .trashinfo.
TEST_F(CliTest, DeleteOnAFullDiskFailsAndKeepsTheBill)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    writeFile(path("Batchs/A.tif"), "bill A");
    Run r;
    {
        // The bill has 6 bytes and fits under the limit of 10, but a .trashinfo does not: its
        // first line, [Trash Info], is already longer. So it is the note that cannot be written,
        // and the bill has to stay where it was.
        FileSizeLimit full(10);
        r = cli({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("delete"), QStringLiteral("A")});
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("单据【A】没能删除"))) << r.err.toStdString();
    EXPECT_EQ(readFile(path("Batchs/A.tif")), "bill A");
    EXPECT_EQ(EntriesBelow(path("xdg/Trash/info")), QStringList());
}

TEST_F(CliTest, RotateCommand)
{
    for (const char* n : {"a.tif", "twin.tif", "twin.fs"})
        writeBill(QString::fromLatin1(n));   // 40 x 30
    const auto size = [this](const char* name) { return PageSizeOf(path("Batchs/") + QString::fromLatin1(name)); };
    struct Step {
        QStringList args;
        int code;
        QString err;   // a text stderr must hold
        QSize a, twinTif, twinFs;
    };
    const QString R = QStringLiteral("rotate"), L = QStringLiteral("--list");
    const std::vector<Step> steps = {
        {{R, "a", "1", "left"}, 0, {}, {30, 40}, {40, 30}, {40, 30}},
        {{R, "twin", "1", "left"}, 1, QStringLiteral("--list"), {30, 40}, {40, 30}, {40, 30}},
        {{R, L, "unrecognised", "twin", "1", "right"}, 0, {}, {30, 40}, {40, 30}, {30, 40}},
        {{R, "a", "2", "left"}, 1, QStringLiteral("page 2 requested, the file has 1"), {30, 40}, {40, 30}, {30, 40}},
        {{R, "gone", "1", "left"}, 1, QStringLiteral("单据列表中没有单据【gone】"), {30, 40}, {40, 30}, {30, 40}},
        {{R, "a", "1", "sideways"}, 2, QStringLiteral("usage:"), {30, 40}, {40, 30}, {30, 40}},
        {{R, "a", "one", "left"}, 2, QStringLiteral("usage:"), {30, 40}, {40, 30}, {30, 40}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args.join(u' ').toStdString());
        const Run r = cli(QStringList{QStringLiteral("--folder"), tmp_.path()} + step.args);
        EXPECT_EQ(r.code, step.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(step.err)) << r.err.toStdString();
        EXPECT_EQ(size("a.tif"), step.a);
        EXPECT_EQ(size("twin.tif"), step.twinTif);
        EXPECT_EQ(size("twin.fs"), step.twinFs);
    }
}

} // namespace billscan::test

namespace billscan::test {

// Every command that renames files flushes each folder a file was renamed
// into after its last rename there, before it ends: a power cut leaves each
// bill, and what is kept for it, under its old name or its new one, the two
// never apart. Seen from outside, in the calls the command makes.
TEST_F(CliTest, EveryRenameIsFlushedBeforeTheCommandEnds)
{
    if (!HaveTool("strace"))
        GTEST_SKIP() << "strace shows the calls";
    qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));   // not the machine's trash
    QDir().mkpath(path("Batchs"));
    WriteBarcodedPages(path("Batchs/A1.tif"), {"A1"});
    WriteBarcodedPages(path("sheet.tif"), {"C3"});
    const QString folder = tmp_.path();
    ASSERT_EQ(cli({QStringLiteral("--folder"), folder, QStringLiteral("prepare")}).code, 0);
    const std::vector<QStringList> commands = {
        {QStringLiteral("renumber"), QStringLiteral("A1"), QStringLiteral("B2")},
        {QStringLiteral("rotate"), QStringLiteral("B2"), QStringLiteral("1"), QStringLiteral("left")},
        {QStringLiteral("import"), path("sheet.tif")},
        {QStringLiteral("delete"), QStringLiteral("B2")},
    };
    // rename("from", "to") or renameat2(fd</dir>, "from", fd</dir>, "to", ...);
    // fsync(fd</folder>).
    // The target is the call's last quoted path; a call split by another
    // thread's ("<unfinished ...>") counts where it starts.
    const QRegularExpression renamed(QStringLiteral(R"re(\brename(?:at2?)?\(.*"([^"]+)")re"));
    const QRegularExpression flushed(QStringLiteral(R"re(\bfsync\(\d+<([^>]+)>)re"));
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        QProcess p;
        p.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-y"),
                                                      QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2,fsync"),
                                                      QStringLiteral(BILLSCAN_CLI), QStringLiteral("--folder"), folder} +
                                              command);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0);
        std::map<QString, bool> folders;   // renamed into, and flushed since
        int renames = 0;
        for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split(u'\n')) {
            if (line.contains(QStringLiteral("= -1")))
                continue;
            if (const auto m = renamed.match(line); m.hasMatch()) {
                folders[QFileInfo(m.captured(1)).absolutePath()] = false;
                ++renames;
            } else if (const auto f = flushed.match(line); f.hasMatch() && folders.count(f.captured(1))) {
                folders[f.captured(1)] = true;
            }
        }
        EXPECT_GT(renames, 0);
        for (const auto& [renamedInto, isFlushed] : folders)
            EXPECT_TRUE(isFlushed) << renamedInto.toStdString();
    }
}

// A searchable export as a clerk runs it: the batch's words read beforehand
// (as the window does in the background), kept through a renumber, read
// again for a page fed sideways and turned upright afterwards, laid over the
// PDF pages, and gone with the exported bills.
TEST_F(CliTest, SearchableExportCarriesTheWordsTheBatchKept)
{
    if (!HaveTool("pdftotext") || !HaveTool("qpdf"))
        GTEST_SKIP() << "poppler-utils and qpdf check the PDFs";
    QDir().mkpath(path("Batchs"));
    PrintedBillOptions options;
    options.halfPage = true;
    options.kind = PageKind::Bilevel;
    // The drawing also returns the words it printed, which are compared further down with the text
    // found in the PDF.
    const PrintedBill bilevel = drawPrintedBill(options);
    options.kind = PageKind::Colour;
    options.variant = 1;
    const PrintedBill colour = drawPrintedBill(options);
    // Qualified because the fixture's own writeBill would hide this one, which takes a full path
    // and the pages.
    billscan::writeBill(path("Batchs/2001.tif"), {bilevel.page});
    // Fed sideways: read beforehand as it lies, which finds next to nothing.
    billscan::writeBill(path("Batchs/2002.tif"), {rotatedPage(*colour.page, 90)});
    const QString folder = tmp_.path();
    Run r = cli({QStringLiteral("--folder"), folder, QStringLiteral("read-words")});
    // Unless both pages were read, there are no kept words to follow, and the rest could say
    // nothing about them.
    if (r.code != 0 || !r.err.contains(QStringLiteral("中2页的文字")))
        GTEST_SKIP() << "no recognition here: " << r.err.toStdString();

    // From here on the words kept for 2001 have to be found under 3001.
    ASSERT_EQ(cli({QStringLiteral("--folder"), folder, QStringLiteral("renumber"), QStringLiteral("2001"),
                   QStringLiteral("3001")}).code, 0);
    // The turn changes the page, so the words read while it lay sideways may no longer be used for
    // it.
    ASSERT_EQ(cli({QStringLiteral("--folder"), folder, QStringLiteral("rotate"), QStringLiteral("2002"),
                   QStringLiteral("1"), QStringLiteral("right")}).code, 0);

    // Without an engine the renumbered bill goes out with the words kept for
    // it; the turned page has none and stops the export at its bill.
    const QString out = path("out");
    const QStringList exportSearchable = {QStringLiteral("--folder"), folder,          QStringLiteral("export"),
                                          QStringLiteral("--to"),     out,             QStringLiteral("--format"),
                                          QStringLiteral("pdf"),      QStringLiteral("--searchable")};
    QTemporaryDir noData;
    // qgetenv gives an empty value both for a variable that is unset and for one that is set but
    // empty. The flag keeps the two apart, so the variable can be put back just as it was.
    const QByteArray tessdata = qgetenv("TESSDATA_PREFIX");
    const bool hadTessdata = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    // Tesseract looks for its language data here. An empty folder leaves it unable to start in the
    // child, so only words kept earlier can be used.
    qputenv("TESSDATA_PREFIX", QFile::encodeName(noData.path()));
    r = cli(exportSearchable);
    // Put back before the first check, because a failed ASSERT leaves the test at once and later
    // tests would run without the engine.
    if (hadTessdata)
        qputenv("TESSDATA_PREFIX", tessdata);
    else
        qunsetenv("TESSDATA_PREFIX");
    EXPECT_EQ(r.code, 1);
    ASSERT_TRUE(QFileInfo::exists(out + QStringLiteral("/3001.pdf"))) << r.err.toStdString();
    // Recognition does not get every word right, so 85 of 100 printed words are enough.
    EXPECT_GE(shareFound(bilevel.words, RunTool(QStringLiteral("pdftotext"), {out + QStringLiteral("/3001.pdf"),
                                                                              QStringLiteral("-")})),
              0.85);
    // The bill that stopped the export stays in the batch, and no PDF without its words is left in
    // the output folder.
    EXPECT_TRUE(QFileInfo::exists(path("Batchs/2002.tif")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/2002.pdf")));

    // With the engine the turned page is read as it now stands.
    r = cli(exportSearchable);
    // 3001 left with the first run, so this one has only 2002 to export, and nothing is left to
    // stop it.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString turned = out + QStringLiteral("/2002.pdf");
    EXPECT_GE(shareFound(colour.words, RunTool(QStringLiteral("pdftotext"), {turned, QStringLiteral("-")})), 0.85);
    EXPECT_EQ(PdfARuleViolations(turned), QStringList());
    EXPECT_FALSE(QFileInfo::exists(path("Batchs/.ocr"))) << "the words left with their bills";
}

// A batch prepared beforehand exports to the same PDFs as one that was not,
// and what was prepared leaves with the exported bills. A bill that cannot
// be read is said and fails the command, the others are prepared.
TEST_F(CliTest, PreparedBatchExportsTheSamePdfs)
{
    const std::vector<PagePtr> pages = {MakePage(Kind::Colour, 160, 96), MakePage(Kind::Bilevel, 160, 96),
                                        MakePage(Kind::Grey, 160, 96)};
    for (const QString& program : {path("cold"), path("prepared")}) {
        QDir().mkpath(program + QStringLiteral("/Batchs"));
        WriteBillFile(program + QStringLiteral("/Batchs/1001.tif"), pages);
        WriteBillFile(program + QStringLiteral("/Batchs/1002.tif"), {MakePage(Kind::Grey, 96, 64)});
    }
    const QString batch = path("prepared/Batchs");
    writeFile(batch + QStringLiteral("/未识别0101010101.fs"), "not a bill");
    Run r = cli({QStringLiteral("--folder"), path("prepared"), QStringLiteral("prepare")});
    EXPECT_EQ(r.code, 1);
    // The grey and colour pages; the bilevel one goes as it is stored.
    EXPECT_TRUE(r.err.contains(QStringLiteral("3张单据预先准备3页"))) << r.err.toStdString();
    EXPECT_EQ(QDir(batch + QStringLiteral("/.pdfpages")).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 3);
    QFile::remove(batch + QStringLiteral("/未识别0101010101.fs"));
    EXPECT_EQ(cli({QStringLiteral("--folder"), path("prepared"), QStringLiteral("prepare")}).code, 0) << "nothing left to do";

    for (const QString& program : {path("cold"), path("prepared")}) {
        r = cli({QStringLiteral("--folder"), program, QStringLiteral("export"), QStringLiteral("--to"),
                 program + QStringLiteral("/out"), QStringLiteral("--format"), QStringLiteral("pdf")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    for (const char* bill : {"/out/1001.pdf", "/out/1002.pdf"}) {
        const QByteArray cold = readFile(path("cold") + QLatin1String(bill));
        ASSERT_FALSE(cold.isEmpty()) << bill;
        EXPECT_EQ(readFile(path("prepared") + QLatin1String(bill)), cold) << bill;
    }
    EXPECT_EQ(EntriesBelow(batch), QStringList());
}

} // namespace billscan::test
