/*
 * Checks how scanned pages become stored bills: pages go one at a time through TwainPRO1_PostScan,
 * and the tests then read back the batch folder, the log and the cancel flag. The ScanPosition
 * handed from call to call decides whether a page opens a bill or joins the one before, so the
 * order of pages matters. Names come from the barcode or, failing that, from the clock and
 * gUnrecognizedSeq. That counter and gBatchFolder are globals, so a test that expects exact names
 * or counts sets them up first.
 */
#include "BatchFolder.h"
#include "FileOps.h"
#include "PageHandler.h"
#include "SaneSource.h"
#include "ScanRun.h"
#include "TestFolder.h"
#include "WriteLog.h"

#include <QDateTime>
#include <QFileInfo>

#include <tiffio.h>

namespace billscan::test {

namespace {

// A page whose "barcode" the test reader reads from the image's text.
PagePtr Page(const QString& barcode, int shade = 0)
{
    auto p = std::make_shared<billscan::Page>();
    p->image = QImage(64, 48, QImage::Format_Grayscale8);
    p->image.fill(shade);
    // The text travels with the QImage, so the reader set in the fixture can get the number back
    // without any bars being drawn.
    p->image.setText(QStringLiteral("barcode"), barcode);
    p->xdpi = p->ydpi = 200;
    return p;
}

// Each page of a TIFF is one directory. A file that does not open counts as 0 pages, which matches
// no expected count and so fails the comparison.
int PagesOf(const QString& file)
{
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return 0;
    const int n = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return n;
}

} // namespace

class PageHandlerTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The trash of this test, not the machine's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
        QDir().mkpath(gBatchFolder);
        context.view = &view;
        context.insert = &insert;
        // An empty string means no barcode was found, and a control with no page gives the same
        // answer.
        context.readBarcode = [](ImageControl& c) {
            return c.dib() ? c.dib()->image.text(QStringLiteral("barcode")) : QString();
        };
        context.batchFolder = gBatchFolder;
        // The fixed time makes names predictable: day 13, 14:03:07 gives 13140307, and the counter
        // follows as at least two digits, so the first name ends in 1314030700. It also makes
        // names collide, since only the counter can tell two bills apart.
        context.clock = [] { return QDateTime(QDate(2024, 5, 13), QTime(14, 3, 7)); };
    }
    // Runs the pages through the handler; the cancel flags it gave.
    std::vector<bool> scan(const std::vector<PagePtr>& pages, std::int16_t pagesPerBill)
    {
        // A new position for each call, so a bill never continues from one scan() into the next.
        ScanPosition position;
        position.mPageNums = pagesPerBill;
        position.mCurPage = 1;
        std::vector<bool> cancels;
        for (const PagePtr& page : pages) {
            // Starts as true so that a false in the result proves the handler cleared it.
            bool cancel = true;
            TwainPRO1_PostScan(context, position, page, cancel);
            cancels.push_back(cancel);
        }
        return cancels;
    }
    std::map<QString, int> bills() const
    {
        // The map sorts by name, so the order in which the folder lists its files does not matter.
        std::map<QString, int> out;
        for (const QString& f : QDir(gBatchFolder).entryList(QDir::Files))
            out[f] = PagesOf(gBatchFolder + u'/' + f);
        return out;
    }
    // The log file is looked up by the real date, not by the fixed clock in the context.
    QString log() const { return DecodeNarrow(readFile(DailyLogFile(QDateTime::currentDateTime()))); }

    ImageControl view, insert;
    ScanContext context;
};

TEST_F(PageHandlerTest, PagesBecomeBills)
{
    struct Case {
        const char* name;
        std::vector<QString> barcodes;
        std::int16_t pagesPerBill;
        std::map<QString, int> expected;
        // The value of gUnrecognizedSeq after the case, which starts from 0: one step for each
        // bill without a usable number, none for a back.
        int unrecognisedUsed;
    };
    const QString u0 = QStringLiteral("未识别1314030700.fs");
    const Case cases[] = {
        {"one page a bill", {"N1", "", "N2"}, 1, {{"N1.tif", 1}, {u0, 1}, {"N2.tif", 1}}, 1},
        {"two pages a bill; backs not searched", {"N1", "Z", "N2", "Y"}, 2, {{"N1.tif", 2}, {"N2.tif", 2}}, 0},
        {"odd last page", {"N1", "", "N2"}, 2, {{"N1.tif", 2}, {"N2.tif", 1}}, 0},
        {"unreadable front keeps its back", {"", "Z"}, 2, {{u0, 2}}, 1},
        {"a number that is no file name", {"A/B", "CON", "x:y", "ok"}, 1,
         {{u0, 1}, {QStringLiteral("未识别1314030701.fs"), 1}, {QStringLiteral("未识别1314030702.fs"), 1}, {"ok.tif", 1}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        // Without this reset the second case needing such a name would start at 01 or later
        // instead of 00.
        gUnrecognizedSeq = 0;
        std::vector<PagePtr> pages;
        for (const QString& b : c.barcodes)
            pages.push_back(Page(b));
        const std::vector<bool> cancels = scan(pages, c.pagesPerBill);
        EXPECT_EQ(cancels, std::vector<bool>(pages.size(), false));
        EXPECT_EQ(bills(), c.expected);
        EXPECT_EQ(gUnrecognizedSeq, c.unrecognisedUsed);
        EXPECT_FALSE(view.hasImage()) << "the viewer is empty after each stored page";
    }
}

// A rescan replaces the bill of the same number, and the earlier scan can be
// taken back out of the trash; an unrecognised bill never takes a name that
// is there; the counter wraps instead of overflowing.
TEST_F(PageHandlerTest, NamesNeverDestroyABill)
{
    // The shades 10 and 200 make the two files differ, so the bytes tell which scan is in the
    // folder and which in the trash.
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
    // 00 was taken, so the bill got 01 and the counter moved past both.
    EXPECT_EQ(gUnrecognizedSeq, 2);

    // 32767 is the largest 16-bit signed value. The first page still uses it; the second starts
    // again from 0, finds 00 and 01 on disk, takes 02 and leaves the counter at 3.
    gUnrecognizedSeq = 32767;
    scan({Page(QString()), Page(QString())}, 1);
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/未识别1314030732767.fs")));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/未识别1314030702.fs"))) << "00 and 01 are taken";
    EXPECT_EQ(gUnrecognizedSeq, 3);
}

// A page that cannot be stored asks the scanner to stop and loses only itself;
// the next page starts a bill again.
TEST_F(PageHandlerTest, AFailedSaveCancelsAndTheNextPageStartsABill)
{
    // A plain file where the folder should be makes the save fail whatever rights the user running
    // the test has.
    writeFile(path("notafolder"), "x");
    context.batchFolder = path("notafolder");
    ScanPosition position;
    position.mPageNums = 2;
    bool cancel = false;
    TwainPRO1_PostScan(context, position, Page(QStringLiteral("N1")), cancel);
    EXPECT_TRUE(cancel);
    // At 1 the next page opens a bill. Had the failed page counted as a front, N2 would be taken
    // for its back and its barcode not read.
    EXPECT_EQ(position.mCurPage, 1);
    context.batchFolder = gBatchFolder;
    TwainPRO1_PostScan(context, position, Page(QStringLiteral("N2")), cancel);
    EXPECT_FALSE(cancel);
    // At 0 the front is stored and the next page of this two-page bill is its back.
    EXPECT_EQ(position.mCurPage, 0);
    EXPECT_EQ(bills(), (std::map<QString, int>{{QStringLiteral("N2.tif"), 1}}));
    EXPECT_TRUE(log().contains(QStringLiteral("mdlImageProcess-SaveToTIFF-")));

    // A page with no image is an error of the handler: logged, nothing changes.
    cancel = false;
    TwainPRO1_PostScan(context, position, nullptr, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(position.mCurPage, 0);
    EXPECT_TRUE(log().contains(QStringLiteral("TwainPRO1_PostScan-Err:")));
}

// A run against SANE's demo scanner through the code the window and the
// command line share: its feeder gives ten sheets, without barcodes.
TEST_F(PageHandlerTest, DemoFeederRunMakesBills)
{
    for (const std::int16_t pagesPerBill : {std::int16_t(1), std::int16_t(2)}) {
        SCOPED_TRACE(pagesPerBill);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        SaneSource source(path("scanner.ini"));
        ScanSettings settings;
        settings.dpiText = QStringLiteral("50");
        settings.scanTypeIndex = 0;
        ScanPosition position;
        position.mPageNums = pagesPerBill;
        int pages = 0;
        // The depth is read before the page is moved into the handler, as the pointer is empty
        // afterwards.
        const QString error = StartScan(source, settings, position, [&](PagePtr page, bool& cancel) {
            EXPECT_EQ(page->bitDepth(), 1);
            TwainPRO1_PostScan(context, position, std::move(page), cancel);
            ++pages;
        });
        CloseScan(&source);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(pages, 10);
        const std::map<QString, int> made = bills();
        // Ten sheets give 10 bills of one page or 5 of two. Names are not compared, because the
        // counter is not reset between the two runs.
        EXPECT_EQ(int(made.size()), 10 / pagesPerBill);
        for (const auto& [name, count] : made)
            EXPECT_EQ(count, pagesPerBill) << name.toStdString();
    }
}

} // namespace billscan::test
