// Kills the command line at random moments, over and over, and checks after
// every kill what a power cut or a crash must never break: each bill is in
// one place, whole (the batch, the export folder or the trash), and no file
// under a final name is partial.

#include "BarcodedPages.h"
#include "BillFiles.h"
#include "BillWriter.h"
#include "JpegEncoder.h"
#include "KeptPages.h"
#include "OfdRules.h"
#include "PrintedBill.h"
#include "TiffReader.h"
#include "TestFolder.h"
#include "Trash.h"
#include "TempFiles.h"

#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace billscan::test {

namespace {

PagePtr Page(int kind, int seed)
{
    auto page = std::make_shared<billscan::Page>();
    page->xdpi = page->ydpi = 200;
    const QImage::Format format = kind == 0 ? QImage::Format_Mono
        : kind == 1                         ? QImage::Format_Grayscale8
                                            : QImage::Format_RGB888;
    QImage image(600, 800, format);
    if (kind == 0)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = (y * seed) % 13; x < image.width(); x += 11)
            image.setPixel(x, y, kind == 0 ? 1u : qRgb(x % 256, y % 256, seed % 256));
    page->image = image;
    return page;
}

// The page count of a PDF this program wrote: the /Count of its last page
// tree, provided the file ends as a complete PDF does.
int PdfPages(const QByteArray& pdf)
{
    if (!pdf.startsWith("%PDF-") || !pdf.endsWith("%%EOF\n"))
        return -1;
    static const QRegularExpression count(QStringLiteral("/Count (\\d+)"));
    int pages = -1;
    auto it = count.globalMatch(QString::fromLatin1(pdf));
    while (it.hasNext())
        pages = it.next().captured(1).toInt();
    return pages;
}

int PdfFilePages(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? PdfPages(f.readAll()) : -1;
}

// The page count of an OFD package that keeps its rules; -1 otherwise.
int OfdPageCount(const QString& file)
{
    const std::map<QString, QByteArray> package = ReadOfdPackage(file);
    if (package.empty() || !OfdRuleViolations(package).isEmpty())
        return -1;
    return int(OfdPages(package).size());
}

} // namespace

class KillTest : public ProgramFolderTest {
protected:
    // Runs the command line to its end; how long it took, in microseconds.
    qint64 timedRun(const QStringList& args)
    {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return timer.nsecsElapsed() / 1000;
    }
    // Starts the command line and kills it after the given time.
    static void killedRun(const QStringList& args, qint64 micros)
    {
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(micros));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
    }
    // How many times each content is in the batch folder (its hidden folders
    // included) and in the files of the batch's trash folders.
    std::map<QByteArray, int> copies() const
    {
        std::map<QByteArray, int> out;
        QStringList folders{path("Batchs")};
        for (const TrashFolder& trash : TrashFoldersFor(path("Batchs")))
            folders.append(trash.path + QStringLiteral("/files"));
        for (const QString& folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext())
                ++out[readFile(it.next())];
        }
        return out;
    }
    // Every bill in a trash has its .trashinfo, naming the batch; after a
    // listing no .trashinfo is left without its bill, and no temporary file.
    void checkTrash(bool listed) const
    {
        const QByteArray batch = "\nPath=" + QFile::encodeName(path("Batchs/")).toPercentEncoding("/");
        for (const TrashFolder& trash : TrashFoldersFor(path("Batchs"))) {
            const QDir files(trash.path + QStringLiteral("/files")), info(trash.path + QStringLiteral("/info"));
            for (const QString& f : files.entryList(QDir::Files | QDir::Hidden))
                EXPECT_TRUE(readFile(info.filePath(f + QStringLiteral(".trashinfo"))).contains(batch))
                    << f.toStdString() << " has no complete .trashinfo";
            if (!listed)
                continue;
            for (const QString& i : info.entryList(QDir::Files | QDir::Hidden))
                EXPECT_TRUE(i.endsWith(QStringLiteral(".trashinfo")) && files.exists(i.chopped(10)))
                    << i.toStdString() << " left behind";
        }
    }
};

// An export format and how to count a target's pages (-1: not whole).
struct KilledExport {
    const char* format;
    int (*pages)(const QString& target);
};

void PrintTo(const KilledExport& c, std::ostream* os)
{
    *os << c.format;
}

class KilledExports : public KillTest, public ::testing::WithParamInterface<KilledExport> {};

TEST_P(KilledExports, LoseNoBill)
{
    const KilledExport& format = GetParam();
    QDir().mkpath(path("Batchs"));
    std::map<QString, std::pair<QByteArray, int>> bills;   // name -> bytes, pages
    for (int b = 0; b < 24; ++b) {
        const QString name = QStringLiteral("%1").arg(5000 + b);
        const QString file = path("Batchs/") + name + QStringLiteral(".tif");
        const int pages = 1 + b % 3;
        BillWriter writer(file);
        for (int p = 0; p < pages; ++p)
            writer.add(*Page((b + p) % 3, b * 7 + p), p == 0 ? TiffCompression::Jpeg : TiffCompression::Deflate,
                       jpegQualityFromFactor(24));
        writer.commit();
        bills[name] = {readFile(file), pages};
    }

    const auto check = [&](bool finished) {
        for (const auto& [name, original] : bills) {
            const QString source = path("Batchs/") + name + QStringLiteral(".tif");
            const QString target = path("out/") + name + u'.' + QLatin1String(format.format);
            if (QFileInfo::exists(source)) {
                EXPECT_EQ(readFile(source), original.first) << name.toStdString() << " changed in the batch";
            } else {
                EXPECT_EQ(format.pages(target), original.second) << name.toStdString() << " lost";
            }
            if (QFileInfo::exists(target)) {
                EXPECT_EQ(format.pages(target), original.second) << name.toStdString() << " partial";
            }
            if (finished) {
                EXPECT_FALSE(QFileInfo::exists(source));
            }
        }
    };

    std::mt19937 rng(2024);
    const QStringList args = {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"),
                              path("out"), QStringLiteral("--format"), QLatin1String(format.format)};
    for (int round = 0; round < 30; ++round) {
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(5000 + rng() % 120000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        SCOPED_TRACE(round);
        check(false);
        if (HasFailure())
            return;
    }

    QProcess p;
    p.start(QStringLiteral(BILLSCAN_CLI), args);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    check(true);
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden).size(), int(bills.size()))
        << "temporary files of the killed runs are gone";
}

INSTANTIATE_TEST_SUITE_P(, KilledExports,
                         ::testing::Values(KilledExport{"pdf", PdfFilePages}, KilledExport{"ofd", OfdPageCount}),
                         [](const auto& info) { return std::string(info.param.format); });

// Kills the command-line turn of a bill's colour page at random moments: the
// bill must be, after every kill, either as it was or complete with the page
// turned, its other pages as they were.
TEST_F(KillTest, KilledTurnsLeaveTheBillWhole)
{
    QDir().mkpath(path("Batchs"));
    const QString bill = path("Batchs/A1.tif");
    {
        // A 300 dpi A4 colour page: a right turn stores it as pixels, which
        // takes long enough to be caught in the middle.
        auto colour = std::make_shared<billscan::Page>();
        colour->xdpi = colour->ydpi = 300;
        colour->image = QImage(2480, 3508, QImage::Format_RGB888);
        std::mt19937 noise(5);
        for (int y = 0; y < colour->image.height(); ++y) {
            uchar* row = colour->image.scanLine(y);
            for (int x = 0; x < colour->image.width() * 3; ++x)
                row[x] = uchar(200 + int(noise() % 40) - (x / 3 + y) % 97);
        }
        writeBill(bill, {Page(0, 1), colour, Page(0, 2)});
    }
    const QByteArray first = readStoredTiffPage(bill, 1)->data, third = readStoredTiffPage(bill, 3)->data;
    const auto sizeOf = [&](int page) { return PageSizeOf(bill, page); };

    std::mt19937 rng(99);
    const QStringList args = {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("rotate"), QStringLiteral("A1"),
                              QStringLiteral("2"), QStringLiteral("right")};
    QByteArray before = readFile(bill);
    QSize turned = sizeOf(2).transposed();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(5000 + rng() % 1200000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        const QByteArray now = readFile(bill);
        if (now != before) {
            ASSERT_EQ(tiffPageCount(bill), 3);
            ASSERT_EQ(sizeOf(2), turned) << "changed, but not to the page turned";
            before = now;
            turned = turned.transposed();
        }
        ASSERT_EQ(readStoredTiffPage(bill, 1)->data, first);
        ASSERT_EQ(readStoredTiffPage(bill, 3)->data, third);
    }

    QProcess p;
    p.start(QStringLiteral(BILLSCAN_CLI), args);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(sizeOf(2), turned);
    EXPECT_EQ(QDir(path("Batchs")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("A1.tif")})
        << "temporary files of the killed turns are gone";
}

// Kills renumbers at random moments: the bill is, after every kill, under
// exactly one of its two numbers, whole (a copy and a delete left it under
// both); and the batch's lock of a killed command does not keep the next one
// out.
TEST_F(KillTest, KilledRenumbersLeaveOneBill)
{
    QDir().mkpath(path("Batchs"));
    writeBill(path("Batchs/A1.tif"), {Page(0, 3)});
    const QByteArray bill = readFile(path("Batchs/A1.tif"));
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const bool atOne = QFileInfo::exists(path("Batchs/A1.tif"));
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("renumber"),
                                               atOne ? QStringLiteral("A1") : QStringLiteral("A2"),
                                               atOne ? QStringLiteral("A2") : QStringLiteral("A1")});
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(rng() % 60000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        const QStringList bills = QDir(path("Batchs")).entryList({QStringLiteral("*.tif")}, QDir::Files);
        ASSERT_EQ(bills.size(), 1) << bills.join(u' ').toStdString();
        ASSERT_EQ(readFile(path("Batchs/") + bills[0]), bill);
    }
    QProcess p;
    const bool atOne = QFileInfo::exists(path("Batchs/A1.tif"));
    p.start(QStringLiteral(BILLSCAN_CLI), {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("renumber"),
                                           atOne ? QStringLiteral("A1") : QStringLiteral("A2"), QStringLiteral("B9")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(path("Batchs/B9.tif")), bill);
}

// Kills rescans at random moments while they move the older bill to the
// trash and store the new one: after every kill each scan that was ever the
// bill is in exactly one place, batch or trash, whole; the next listing
// leaves nothing half-done behind.
TEST_F(KillTest, KilledRescansKeepTheOlderBillInOnePlace)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString bill = path("Batchs/B0005.tif");
    const auto import = [this](int sheet) {
        const QString file = path("sheet%1.tif").arg(sheet);
        WriteBarcodedPages(file, {"B0005"}, unsigned(sheet));
        return QStringList{QStringLiteral("--folder"), tmp_.path(), QStringLiteral("import"), file};
    };
    const qint64 full = timedRun(import(0));
    ASSERT_FALSE(readFile(bill).isEmpty());
    std::set<QByteArray> scans{readFile(bill)};

    std::mt19937 rng(7);
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE(round);
        killedRun(import(round), qint64(rng() % quint64(full)));
        if (QFileInfo::exists(bill) && !scans.count(readFile(bill))) {
            ASSERT_EQ(PagesOf(bill), 1) << "a new bill, but not whole";
            scans.insert(readFile(bill));
        }
        const std::map<QByteArray, int> now = copies();
        for (const QByteArray& scan : scans) {
            const auto it = now.find(scan);
            ASSERT_EQ(it == now.end() ? 0 : it->second, 1) << "a scan lost or kept twice";
        }
        checkTrash(false);
        if (HasFailure())
            return;
    }
    timedRun({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("list")});
    checkTrash(true);
    EXPECT_TRUE(QDir(path("Batchs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() <= 1)
        << "only the bill stays in the batch folder";
}

// Kills deletes of many bills at random moments: after every kill each bill
// is in exactly one place, batch or trash, whole, and every bill in the trash
// has its .trashinfo.
TEST_F(KillTest, KilledDeletesKeepEachBillInOnePlace)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    std::set<QByteArray> bills;
    QStringList args{QStringLiteral("--folder"), tmp_.path(), QStringLiteral("delete")};
    for (int i = 0; i < 30; ++i)
        args.append(QStringLiteral("D%1").arg(i));
    // The bills a delete has taken are scanned again (the same numbers: the
    // trash numbers the names); each scan has a content of its own.
    const auto refill = [&](int round) {
        for (int i = 0; i < 30; ++i) {
            const QString file = path("Batchs/D%1.tif").arg(i);
            if (QFileInfo::exists(file))
                continue;
            const QByteArray bytes = QByteArray("round ") + QByteArray::number(round) + " bill " + QByteArray::number(i)
                                     + QByteArray(2000, 'x');
            writeFile(file, bytes);
            bills.insert(bytes);
        }
    };
    refill(0);
    const qint64 full = timedRun(args);

    std::mt19937 rng(11);
    for (int round = 1; round <= 30; ++round) {
        SCOPED_TRACE(round);
        refill(round);
        killedRun(args, qint64(rng() % quint64(full)));
        const std::map<QByteArray, int> now = copies();
        for (const QByteArray& b : bills) {
            const auto it = now.find(b);
            ASSERT_EQ(it == now.end() ? 0 : it->second, 1) << b.left(20).toStdString() << " lost or kept twice";
        }
        checkTrash(false);
        if (HasFailure())
            return;
    }
    timedRun({QStringLiteral("--folder"), tmp_.path(), QStringLiteral("list")});
    checkTrash(true);
}

// Kills the reading of a batch's words, then searchable exports, at random
// moments: after every kill each result kept is whole and belongs to a page
// the batch has, no bill is lost or partial, and the runs after the kills
// complete and leave nothing of the results behind.
TEST_F(KillTest, KilledReadingsAndSearchableExportsKeepOnlyWholeResults)
{
    QDir().mkpath(path("Batchs"));
    std::map<QString, QByteArray> bills;
    for (int b = 0; b < 3; ++b) {
        PrintedBillOptions options;
        options.halfPage = true;
        options.variant = b;
        options.kind = b == 1 ? PageKind::Colour : PageKind::Bilevel;
        const QString file = path("Batchs/") + QStringLiteral("%1.tif").arg(7000 + b);
        writeBill(file, {drawPrintedBill(options).page});
        bills[QFileInfo(file).completeBaseName()] = readFile(file);
    }
    const KeptPages results(path("Batchs"));
    bool exporting = false;   // the runs killed are exports too
    const auto check = [&](bool settled) {
        std::set<QString> keys;
        for (const QString& name : QDir(path("Batchs")).entryList({QStringLiteral("*.tif")}, QDir::Files))
            for (const QString& key : BillPageKeys(path("Batchs/") + name))
                keys.insert(key);
        const QStringList entries =
            QDir(results.wordsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : entries) {
            if (IsTempFileName(name)) {
                EXPECT_FALSE(settled) << name.toStdString() << " left behind";
                continue;
            }
            const QString key = name.chopped(4);
            EXPECT_TRUE(name.endsWith(QStringLiteral(".txt")) && results.words(key))
                << name.toStdString() << " is not a whole result";
            // An export killed after a bill left, before the end that takes
            // its words along, leaves them: keyed by the page's content, they
            // can only ever serve that content, and they go once an export
            // empties the batch.
            EXPECT_TRUE(keys.count(key) || (!settled && exporting))
                << name.toStdString() << " belongs to no page of the batch";
        }
        for (const auto& [name, bytes] : bills) {
            const QString source = path("Batchs/") + name + QStringLiteral(".tif");
            const QString target = path("out/") + name + QStringLiteral(".pdf");
            if (QFileInfo::exists(source)) {
                EXPECT_EQ(readFile(source), bytes) << name.toStdString() << " changed in the batch";
            }
            if (!QFileInfo::exists(source) || QFileInfo::exists(target)) {
                EXPECT_EQ(PdfPages(readFile(target)), 1) << name.toStdString() << " lost or partial";
            }
        }
    };

    const QStringList readWords = {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("read-words")};
    const qint64 full = timedRun(readWords);
    if (!results.hasWords(BillPageKeys(path("Batchs/7000.tif")).at(0)))
        GTEST_SKIP() << "no recognition here";
    std::mt19937 rng(31);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QDir(results.wordsFolder()).removeRecursively();
        killedRun(readWords, qint64(rng() % quint64(full)));
        check(false);
        if (HasFailure())
            return;
    }
    timedRun(readWords);
    check(true);

    const QStringList exportSearchable = {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"),
                                          QStringLiteral("--to"),     path("out"), QStringLiteral("--format"),
                                          QStringLiteral("pdf"),      QStringLiteral("--searchable")};
    exporting = true;
    for (int round = 0; round < 6 && !QDir(path("Batchs")).entryList({QStringLiteral("*.tif")}).isEmpty(); ++round) {
        SCOPED_TRACE(round);
        // The words of the first bill left must be read during the export.
        const QStringList left = QDir(path("Batchs")).entryList({QStringLiteral("*.tif")}, QDir::Files, QDir::Name);
        results.forget(BillPageKeys(path("Batchs/") + left.constLast()));
        killedRun(round % 2 ? readWords : exportSearchable, qint64(rng() % quint64(full)));
        check(false);
        if (HasFailure())
            return;
    }
    timedRun(exportSearchable);
    check(true);
    EXPECT_FALSE(QFileInfo::exists(results.wordsFolder())) << "the words left with their bills";
}

} // namespace billscan::test
