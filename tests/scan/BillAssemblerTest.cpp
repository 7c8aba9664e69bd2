#include "BarcodeFixtures.h"
#include "BatchFolder.h"
#include "BillAssembler.h"
#include "BillReader.h"
#include "SaneSource.h"
#include "ScanRun.h"
#include "NoisyPage.h"
#include "PageOps.h"
#include "TestFolder.h"
#include "WriteLog.h"

#include <QDateTime>

#include <optional>
#include <QFileInfo>

#include <unistd.h>

#include <tiffio.h>

namespace billscan::test {

namespace {

// A page whose "barcode" the test reader reads from the image's text.
PagePtr Page(const QString& barcode, int shade = 0)
{
    auto p = std::make_shared<billscan::Page>();
    p->image = QImage(64, 48, QImage::Format_Grayscale8);
    p->image.fill(shade);
    p->image.setText(QStringLiteral("barcode"), barcode);
    p->xdpi = p->ydpi = 200;
    return p;
}

// A back page of a two-page bill: white paper, and with `marked` a short
// stroke of ink (about 2.5 mm) on it.
PagePtr Back(bool marked)
{
    auto p = std::make_shared<billscan::Page>();
    p->image = QImage(64, 48, QImage::Format_Grayscale8);
    p->image.fill(250);
    if (marked)
        for (int x = 20; x < 40; ++x)
            p->image.scanLine(24)[x] = 40;
    p->xdpi = p->ydpi = 200;
    return p;
}

// A page too large for the file size limit of the test below.
PagePtr NoisyPage(const QString& barcode)
{
    auto p = test::NoisyPage(400);
    p->image.setText(QStringLiteral("barcode"), barcode);
    return p;
}

int PagesOf(const QString& file)
{
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return 0;
    const int n = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return n;
}

// A scanner that delivers the pages it is given. Pages after `readAhead`
// more than the handler took are kept back as read ahead when the run ends
// early, as a feeder that scans ahead of the handler would.
class PageListSource : public ScanSource {
public:
    explicit PageListSource(std::vector<PagePtr> pages, int readAhead = 0) : pages_(std::move(pages)), readAhead_(readAhead) {}
    QStringList devices() override { return {QStringLiteral("list")}; }
    QString chosenDevice() override { return QStringLiteral("list"); }
    void chooseDevice(const QString&) override {}
    void open() override {}
    void close() override {}
    void setShowDialog(bool) override {}
    bool showDialog() const override { return true; }
    void setResolution(double) override {}
    void setPixelType(int) override {}
    void setDuplex(bool both) override { duplex = both; }
    void requestStop() override { stop = true; }
    void acquire(const PageHandler& onPage) override
    {
        for (size_t i = 0; i < pages_.size(); ++i) {
            bool cancel = false;
            onPage(pages_[i], &cancel);
            ++handed;
            if (cancel || stop) {
                const size_t end = std::min(pages_.size(), i + 1 + size_t(readAhead_));
                unhandled_.assign(pages_.begin() + long(i) + 1, pages_.begin() + long(end));
                return;
            }
        }
    }
    std::vector<PagePtr> takeUnhandledPages() override { return std::exchange(unhandled_, {}); }

    bool duplex = false;
    bool stop = false;
    int handed = 0;

private:
    std::vector<PagePtr> pages_, unhandled_;
    int readAhead_;
};

} // namespace

class BillAssemblerTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The trash of this test, not the machine's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
        QDir().mkpath(gBatchFolder);
        options.readNumber = [](const PagePtr& page) {
            return page ? page->image.text(QStringLiteral("barcode")) : QString();
        };
        options.batchFolder = gBatchFolder;
        options.clock = [] { return QDateTime(QDate(2024, 5, 13), QTime(14, 3, 7)); };
    }
    // Runs the pages through a whole run, as the window and the command line do.
    RunSummary scan(const std::vector<PagePtr>& pages, std::int16_t pagesPerBill, int readAhead = 0)
    {
        options.pagesPerBill = pagesPerBill;
        BillAssembler assembler(options);
        PageListSource source(pages, readAhead);
        ScanSettings settings;
        settings.duplex = pagesPerBill != 1;
        RunHooks hooks;
        hooks.pageDone = [this](const PageOutcome& outcome, const RunSummary&) { outcomes.push_back(outcome); };
        outcomes.clear();
        const RunSummary summary = StartScan(source, settings, assembler, hooks);
        handed = source.handed;
        duplexAsked = source.duplex;
        return summary;
    }
    std::map<QString, int> bills() const
    {
        std::map<QString, int> out;
        for (const QString& f : QDir(gBatchFolder).entryList(QDir::Files))
            out[f] = PagesOf(gBatchFolder + u'/' + f);
        return out;
    }
    QString log() const { return DecodeNarrow(readFile(DailyLogFile(QDateTime::currentDateTime()))); }

    AssemblyOptions options;
    int handed = 0;
    bool duplexAsked = false;
    std::vector<PageOutcome> outcomes;   // of the last run, page by page
};

TEST_F(BillAssemblerTest, PagesBecomeBills)
{
    struct Case {
        const char* name;
        std::vector<QString> barcodes;
        std::int16_t pagesPerBill;
        std::map<QString, int> expected;
        int unrecognisedUsed;
        int billsCounted;
    };
    const QString u0 = QStringLiteral("未识别1314030700.fs");
    const Case cases[] = {
        {"one page a bill", {"N1", "", "N2"}, 1, {{"N1.tif", 1}, {u0, 1}, {"N2.tif", 1}}, 1, 3},
        {"two pages a bill; backs not searched", {"N1", "Z", "N2", "Y"}, 2, {{"N1.tif", 2}, {"N2.tif", 2}}, 0, 2},
        {"odd last page", {"N1", "", "N2"}, 2, {{"N1.tif", 2}, {"N2.tif", 1}}, 0, 2},
        {"unreadable front keeps its back", {"", "Z"}, 2, {{u0, 2}}, 1, 1},
        {"a number that is no file name", {"A/B", "CON", "x:y", "ok"}, 1,
         {{u0, 1}, {QStringLiteral("未识别1314030701.fs"), 1}, {QStringLiteral("未识别1314030702.fs"), 1}, {"ok.tif", 1}}, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        gUnrecognizedSeq = 0;
        std::vector<PagePtr> pages;
        for (const QString& b : c.barcodes)
            pages.push_back(Page(b));
        const RunSummary run = scan(pages, c.pagesPerBill);
        EXPECT_EQ(bills(), c.expected);
        EXPECT_EQ(gUnrecognizedSeq, c.unrecognisedUsed);
        EXPECT_EQ(run.pages, int(pages.size()));
        EXPECT_EQ(run.bills, c.billsCounted);
        EXPECT_TRUE(run.messageText().isEmpty()) << run.messageText().toStdString();
        EXPECT_EQ(run.statusText(), QStringLiteral("扫描完成：%1页，%2张单据").arg(pages.size()).arg(c.billsCounted));
        EXPECT_EQ(duplexAsked, c.pagesPerBill == 2) << "two pages a bill ask for both sides of each sheet";
    }
}

// "去除空白背面": a blank back is not stored and its bill keeps the front;
// the page still counts as the bill's back, so the sheets after it pair as
// before. It is no page to scan again: the run goes on, and only the status
// line and the log mention it. Front pages are never left out, whatever
// they hold, and one page a bill leaves out nothing.
TEST_F(BillAssemblerTest, BlankBacksAreDroppedAndThePairingGoesOn)
{
    using K = PageOutcome::Kind;
    struct Case {
        const char* name;
        std::vector<PagePtr> pages;
        std::int16_t pagesPerBill;
        bool drop;
        std::map<QString, int> expected;
        std::vector<K> kinds;
        const char* status;
    };
    const QString u0 = QStringLiteral("未识别1314030700.fs");
    const Case cases[] = {
        {"blank backs left out",
         {Page("N1"), Back(false), Page("N2"), Back(true), Page("N3"), Back(false)},
         2,
         true,
         {{"N1.tif", 1}, {"N2.tif", 2}, {"N3.tif", 1}},
         {K::StartedBill, K::DroppedBlank, K::StartedBill, K::Appended, K::StartedBill, K::DroppedBlank},
         "扫描完成：4页，3张单据，已去除空白页 2 页"},
        {"without the option blank backs are stored",
         {Page("N1"), Back(false), Page("N2"), Back(true)},
         2,
         false,
         {{"N1.tif", 2}, {"N2.tif", 2}},
         {K::StartedBill, K::Appended, K::StartedBill, K::Appended},
         "扫描完成：4页，2张单据"},
        {"a blank front page starts its bill",
         {Back(false), Back(false), Page("N2"), Back(false)},
         2,
         true,
         {{u0, 1}, {"N2.tif", 1}},
         {K::StartedBill, K::DroppedBlank, K::StartedBill, K::DroppedBlank},
         "扫描完成：2页，2张单据，已去除空白页 2 页"},
        {"one page a bill", {Page("N1"), Back(false), Page("N2")}, 1, true,
         {{"N1.tif", 1}, {u0, 1}, {"N2.tif", 1}},
         {K::StartedBill, K::StartedBill, K::StartedBill},
         "扫描完成：3页，3张单据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        gUnrecognizedSeq = 0;
        options.dropBlankBacks = c.drop;
        const RunSummary run = scan(c.pages, c.pagesPerBill);
        EXPECT_EQ(bills(), c.expected);
        EXPECT_EQ(handed, int(c.pages.size())) << "a page left out does not end the run";
        std::vector<K> kinds;
        for (const PageOutcome& o : outcomes) {
            kinds.push_back(o.kind);
            if (o.kind == K::DroppedBlank) {
                EXPECT_FALSE(o.stored());
                EXPECT_FALSE(o.failed());
            }
        }
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(run.statusText(), QString::fromUtf8(c.status));
        EXPECT_EQ(run.unstored, 0);
        EXPECT_TRUE(run.messageText().isEmpty()) << run.messageText().toStdString();
    }
    EXPECT_TRUE(log().contains(QStringLiteral("TwainPRO1_PostScan-第2页是空白背面（只有纸面），已去除，单据只保留正面：")
                               + gBatchFolder + QStringLiteral("/N1.tif")))
        << log().toStdString();
}

// A rescan replaces the bill of the same number, and the earlier scan can be
// taken back out of the trash; an unrecognised bill never takes a name that
// is there; the counter wraps instead of overflowing.
TEST_F(BillAssemblerTest, NamesNeverDestroyABill)
{
    scan({Page(QStringLiteral("N1"), 10)}, 1);
    const QByteArray first = readFile(gBatchFolder + QStringLiteral("/N1.tif"));
    scan({Page(QStringLiteral("N1"), 200)}, 1);
    EXPECT_NE(readFile(gBatchFolder + QStringLiteral("/N1.tif")), first);
    EXPECT_EQ(readFile(path("xdg/Trash/files/N1.tif")), first);

    writeFile(gBatchFolder + QStringLiteral("/未识别1314030700.fs"), "an earlier bill");
    gUnrecognizedSeq = 0;
    scan({Page(QString())}, 1);
    EXPECT_EQ(readFile(gBatchFolder + QStringLiteral("/未识别1314030700.fs")), "an earlier bill");
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/未识别1314030701.fs")));
    EXPECT_EQ(gUnrecognizedSeq, 2);

    gUnrecognizedSeq = 32767;
    scan({Page(QString()), Page(QString())}, 1);
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/未识别1314030732767.fs")));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/未识别1314030702.fs"))) << "00 and 01 are taken";
    EXPECT_EQ(gUnrecognizedSeq, 3);
}

struct RescanCase {
    const char* what;
    bool secondDisk;       // the batch on a disk (tmpfs) whose top takes no trash, no recovery folder possible
    long long sizeLimit;   // a full disk: the new bill cannot be written (0: no limit)
    const char* message;
};

void PrintTo(const RescanCase& c, std::ostream* os)
{
    *os << c.what;
}

class RescanTest : public BillAssemblerTest, public ::testing::WithParamInterface<RescanCase> {};

// A rescan that cannot be written whole (a full disk), or whose older bill no
// trash takes, is not stored over it: the new bill is written before the
// older one moves, so the older bill stays as it was, nothing is added to
// any trash, and the run ends saying why.
TEST_P(RescanTest, OlderBillStaysUnlessTheNewOneIsWholeAndTheTrashTakesIt)
{
    const RescanCase& c = GetParam();
    std::unique_ptr<TmpfsMount> disk;
    if (c.secondDisk) {
        disk = std::make_unique<TmpfsMount>(path("disk"));
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->reason().toStdString();
        writeFile(path("disk/.Trash-") + QString::number(::getuid()), "not a folder");
        writeFile(path("disk/prog/回收站"), "not a folder");
        options.batchFolder = path("disk/prog/Batchs");
        QDir().mkpath(options.batchFolder);
    }
    const QString bill = options.batchFolder + QStringLiteral("/N1.tif");
    scan({Page(QStringLiteral("N1"), 10)}, 1);
    const QByteArray first = readFile(bill);
    ASSERT_FALSE(first.isEmpty());

    RunSummary run;
    {
        std::optional<FileSizeLimit> full;
        if (c.sizeLimit > 0)
            full.emplace(c.sizeLimit);
        run = scan({Page(QStringLiteral("N1"), 200)}, 1);
    }
    EXPECT_EQ(run.pages, 0);
    EXPECT_EQ(run.unstored, 1);
    EXPECT_TRUE(run.messageText().contains(QString::fromUtf8(c.message))) << run.messageText().toStdString();
    EXPECT_EQ(readFile(bill), first);
    EXPECT_EQ(EntriesBelow(options.batchFolder), QStringList{QStringLiteral("N1.tif")});
    EXPECT_EQ(EntriesBelow(path("xdg/Trash/files")), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Rescans, RescanTest,
                         ::testing::Values(RescanCase{"full disk", false, 10, "第1页没能保存："},
                                           RescanCase{"no trash on the bill's disk", true, 0,
                                                      "原单据无法放入回收站，新扫描的页没有保存："}));

// A number read in another case than a bill of the batch has (b0005 beside
// B0005) replaces that bill as a rescan does: one file on Windows, and never
// two bills of one number elsewhere.
TEST_F(BillAssemblerTest, ARescanInAnotherCaseReplacesTheBill)
{
    scan({Page(QStringLiteral("B0005"), 10)}, 1);
    const QByteArray first = readFile(gBatchFolder + QStringLiteral("/B0005.tif"));
    scan({Page(QStringLiteral("b0005"), 200)}, 1);
    EXPECT_EQ(bills(), (std::map<QString, int>{{"b0005.tif", 1}}));
    EXPECT_EQ(readFile(path("xdg/Trash/files/B0005.tif")), first);
}

// A page the scanner delivered and the program did not store ends the run
// there: no later page lands in a wrong bill or is lost unreported. The
// operator is told which page and why, and how many scanned pages are not
// stored (the failed one and those read ahead).
TEST_F(BillAssemblerTest, APageNotStoredEndsTheRunAndIsReported)
{
    struct Case {
        const char* name;
        std::vector<PagePtr> pages;
        std::int16_t pagesPerBill;
        const char* why;
    };
    // Page 2 is too large for the disk (a file size limit stands in for it).
    const Case cases[] = {
        {"front page", {Page("N1"), NoisyPage("N2"), Page("N3"), Page("N4"), Page("N5")}, 1, "第2页没能保存："},
        {"back page", {Page("N1"), NoisyPage("B"), Page("N3"), Page("N4"), Page("N5")}, 2, "第2页没能保存："},
        {"no image", {Page("N1"), nullptr, Page("N3"), Page("N4"), Page("N5")}, 1, "第2页没能保存：扫描仪没有送来图像"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        RunSummary run;
        {
            FileSizeLimit full(30000);
            run = scan(c.pages, c.pagesPerBill, 2);
        }
        EXPECT_EQ(handed, 2) << "the scanner got no further page to handle";
        EXPECT_EQ(run.pages, 1);
        EXPECT_EQ(PagesOf(gBatchFolder + QStringLiteral("/N1.tif")), 1) << "a back page not stored leaves the front";
        EXPECT_EQ(run.unstored, 3) << "the failed page and the two read ahead";
        EXPECT_TRUE(run.messageText().startsWith(QStringLiteral("扫描没有完成：") + QString::fromUtf8(c.why)))
            << run.messageText().toStdString();
        EXPECT_TRUE(run.messageText().contains(QStringLiteral("另有3页已扫描但没有保存")));
        EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/N1.tif")));
        EXPECT_FALSE(QFileInfo::exists(gBatchFolder + QStringLiteral("/N3.tif")));
    }
    EXPECT_TRUE(log().contains(QStringLiteral("TwainPRO1_PostScan-Err:")));
}

// The operator's stop ends the run after the page in hand; the sheets the
// feeder had already pulled through are stored, not dropped.
TEST_F(BillAssemblerTest, AStoppedRunStoresThePagesReadAhead)
{
    options.pagesPerBill = 1;
    BillAssembler assembler(options);
    PageListSource source({Page("N1"), Page("N2"), Page("N3"), Page("N4"), Page("N5")}, 2);
    RunHooks hooks;
    hooks.pageDone = [&](const PageOutcome& outcome, const RunSummary&) {
        if (outcome.page == 1)
            source.requestStop();
    };
    const RunSummary run = StartScan(source, ScanSettings{}, assembler, hooks);
    EXPECT_EQ(source.handed, 1);
    EXPECT_EQ(run.pages, 3);
    EXPECT_EQ(run.unstored, 0);
    EXPECT_TRUE(run.messageText().isEmpty());
    EXPECT_EQ(bills(), (std::map<QString, int>{{"N1.tif", 1}, {"N2.tif", 1}, {"N3.tif", 1}}));
}

// A bill removed from the batch between its front and its back page (by a
// second program, or by hand): the back page is not stored under that name
// as a bill of its own, and the clerk is told.
TEST_F(BillAssemblerTest, ABillRemovedDuringTheRunIsNotRebuiltFromItsBack)
{
    options.pagesPerBill = 2;
    BillAssembler assembler(options);
    PageListSource source({Page("N1"), Page("B1"), Page("N2"), Page("B2")});
    RunHooks hooks;
    hooks.pageDone = [&](const PageOutcome& outcome, const RunSummary&) {
        if (outcome.page == 1)
            QFile::remove(outcome.billFile);
    };
    const RunSummary run = StartScan(source, ScanSettings{}, assembler, hooks);
    EXPECT_FALSE(QFileInfo::exists(gBatchFolder + QStringLiteral("/N1.tif")));
    EXPECT_TRUE(run.messageText().startsWith(QStringLiteral("扫描没有完成：第2页没能保存："))) << run.messageText().toStdString();
    EXPECT_EQ(source.handed, 2);
}

// Pixels of page `number` (from 1) of a bill file, as a viewer shows them.
QImage StoredPage(const QString& file, int number)
{
    try {
        return readBillPage(file, number)->image;
    } catch (const Failure&) {
        return {};
    }
}

// A sheet fed upside down has its code at the bottom-right corner, where
// the search area of an upright bill lies once the page is turned: the bill
// is named from it and stored the right way up, exactly as the sheet fed
// the right way would have been, in both codings a scan is stored in. Its
// back page, and a page with no code anywhere, are stored as they came.
TEST_F(BillAssemblerTest, ABillFedUpsideDownIsNamedAndStoredUpright)
{
    options.readNumber = nullptr;   // the real barcode search
    options.searchArea = OcrArea{};
    QImage grey = billPage(1240, 1754, 300, 7);
    stamp(grey, symbolImage(Symbol{ZXing::BarcodeFormat::Code128, "UD20240001", 3}), QPoint(40, 40));
    const QImage back = billPage(1240, 1754, 300, 8);
    for (const int depth : {1, 24}) {
        SCOPED_TRACE(depth);
        const PagePtr upright = pageOf(grey, 300, depth);
        const PagePtr turned = rotatedPage(*upright, 180);
        const PagePtr backPage = pageOf(back, 300, 1);
        const QString bill = gBatchFolder + QStringLiteral("/UD20240001.tif");

        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        scan({upright}, 1);
        const QImage asFedRightWay = StoredPage(bill, 1);
        ASSERT_FALSE(asFedRightWay.isNull());

        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        options.pagesPerBill = 2;
        BillAssembler assembler(options);
        assembler.startRun();
        const PageOutcome front = assembler.add(turned);
        const PageOutcome second = assembler.add(backPage);
        EXPECT_TRUE(front.turned);
        EXPECT_EQ(front.billFile, bill);
        EXPECT_FALSE(second.turned);
        EXPECT_EQ(StoredPage(bill, 1), asFedRightWay);
        EXPECT_EQ(StoredPage(bill, 2), backPage->image) << "a back page is never turned";
        EXPECT_TRUE(log().contains(QStringLiteral("单据倒放"))) << log().toStdString();

        // A page without a code is stored as it came.
        const PageOutcome blank = assembler.add(backPage);
        EXPECT_FALSE(blank.turned);
        EXPECT_EQ(StoredPage(blank.billFile, 1), backPage->image);
    }
}

// A run against SANE's demo scanner through the code the window and the
// command line share: its feeder gives ten sheets, without barcodes. It has
// no duplex feeder: two pages a bill take two sheets, front sides only.
TEST_F(BillAssemblerTest, DemoFeederRunMakesBills)
{
    for (const std::int16_t pagesPerBill : {std::int16_t(1), std::int16_t(2)}) {
        SCOPED_TRACE(pagesPerBill);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        SaneSource source(path("scanner.ini"));
        ScanSettings settings;
        settings.dpiText = QStringLiteral("50");
        settings.scanTypeIndex = 0;
        settings.duplex = pagesPerBill == 2;
        options.pagesPerBill = pagesPerBill;
        BillAssembler assembler(options);
        const RunSummary run = StartScan(source, settings, assembler);
        CloseScan(&source);
        EXPECT_TRUE(run.ended) << run.ended.reason().toStdString();
        EXPECT_EQ(run.pages, 10);
        const std::map<QString, int> made = bills();
        EXPECT_EQ(int(made.size()), 10 / pagesPerBill);
        for (const auto& [name, count] : made)
            EXPECT_EQ(count, pagesPerBill) << name.toStdString();
    }
}

} // namespace billscan::test
