#include "BackgroundPages.h"
#include "Batch.h"
#include "BatchFolder.h"
#include "BillEditing.h"
#include "BillReader.h"
#include "TempFiles.h"
#include "ImagingEnums.h"
#include "Failure.h"
#include "KeptStores.h"
#include "KeptPages.h"
#include "PageOps.h"
#include "PageTextSource.h"
#include "PdfWriter.h"
#include "PrintedBill.h"
#include "Recognizer.h"
#include "TestFolder.h"
#include "TiffRotate.h"
#include "TiffWriter.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace billscan::test {

namespace {

// The engine with its Chinese and English data, when this machine has them;
// one for the whole test program (starting one takes a second).
Recognizer* engine()
{
    static std::unique_ptr<Recognizer> recognizer = []() -> std::unique_ptr<Recognizer> {
        try {
            return std::make_unique<Recognizer>();
        } catch (const Failure&) {
            return nullptr;
        }
    }();
    return recognizer.get();
}

#define SKIP_WITHOUT_ENGINE()                                                                  \
    if (!engine())                                                                             \
    GTEST_SKIP() << "Tesseract's chi_sim and eng data are not installed"

QString joined(const PageText& text)
{
    QString all;
    for (const PageWord& w : text.words)
        all += w.text + u' ';
    return all;
}

// A bill file of the given pages: G4 for bilevel pages, JPEG for others, as
// scanning stores them.
void writeBill(const QString& path, const std::vector<PagePtr>& pages)
{
    bool append = false;
    for (const PagePtr& page : pages) {
        writeTiffPage(path, *page,
                      page->bitDepth() == 1 ? TiffCompression::Group4 : TiffCompression::Jpeg, 80, append);
        append = true;
    }
}

std::vector<QString> keysOf(const QString& bill)
{
    return BillPageKeys(bill);
}

PageText sampleText()
{
    PageText text;
    text.width = 2480;
    text.height = 1560;
    text.words = {{QStringLiteral("增值税普通发票"), 700, 120, 900, 90, 200},
                  {QStringLiteral("INVOICE"), 1650, 120, 400, 90, 200},
                  {QStringLiteral("12,345.67"), 1600, 800, 300, 40, 835}};
    return text;
}

bool sameText(const PageText& a, const PageText& b)
{
    if (a.width != b.width || a.height != b.height || a.words.size() != b.words.size())
        return false;
    for (size_t i = 0; i < a.words.size(); ++i) {
        const PageWord& x = a.words[i];
        const PageWord& y = b.words[i];
        if (x.text != y.text || x.left != y.left || x.top != y.top || x.width != y.width || x.height != y.height
            || x.baseline != y.baseline)
            return false;
    }
    return true;
}

const QString kKey = QStringLiteral("5f2b8c0e9a7d4b1f3e6c2a9d8b7f1e0c4d3b2a1908f7e6d5c4b3a29180706f5e");

} // namespace

// ---- recognition ----

struct DrawnCase {
    const char* what;
    PageKind kind;
    double dpi;
    double skew;
    double noise;
};

void PrintTo(const DrawnCase& c, std::ostream* os)
{
    *os << c.what;
}

class RecognitionTest : public ::testing::TestWithParam<DrawnCase> {};

TEST_P(RecognitionTest, FindsThePrintedWordsWithBoxesOnThePage)
{
    SKIP_WITHOUT_ENGINE();
    const DrawnCase& c = GetParam();
    PrintedBillOptions options;
    options.kind = c.kind;
    options.dpi = c.dpi;
    options.skewDegrees = c.skew;
    options.noise = c.noise;
    options.halfPage = true;
    const PrintedBill bill = drawPrintedBill(options);

    const std::optional<PageText> text = engine()->recognise(*bill.page);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->width, bill.page->width());
    EXPECT_EQ(text->height, bill.page->height());
    QStringList missing;
    EXPECT_GE(shareFound(bill.words, joined(*text), &missing), 0.85) << missing.join(u' ').toStdString();
    bool headingWhole = false;
    for (const PageWord& w : text->words) {
        EXPECT_FALSE(w.text.trimmed().isEmpty());
        EXPECT_FALSE(w.text.contains(u' ')) << w.text.toStdString();
        EXPECT_TRUE(QRect(0, 0, text->width, text->height).contains(QRect(w.left, w.top, w.width, w.height)))
            << w.text.toStdString();
        EXPECT_GE(w.baseline, w.top) << w.text.toStdString();
        EXPECT_LE(w.baseline, w.top + 2 * w.height) << w.text.toStdString();
        // A searcher finds a Chinese name only when its characters are one
        // word: the engine gives them as several.
        headingWhole = headingWhole || w.text.contains(QStringLiteral("上海华东电子有限公司"));
    }
    EXPECT_TRUE(headingWhole) << joined(*text).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RecognitionTest,
    ::testing::Values(DrawnCase{"bilevel at 300 dpi", PageKind::Bilevel, 300, 0, 0},
                      DrawnCase{"colour at 300 dpi", PageKind::Colour, 300, 0, 0},
                      DrawnCase{"grey at 200 dpi, askew and grainy", PageKind::Grey, 200, 0.6, 0.5},
                      DrawnCase{"bilevel at 200 dpi, askew and grainy", PageKind::Bilevel, 200, -0.5, 0.5}));

TEST(RecognizerTest, StopsWhenCancelled)
{
    SKIP_WITHOUT_ENGINE();
    PrintedBillOptions options;
    options.halfPage = true;
    int asked = 0;
    EXPECT_FALSE(engine()->recognise(*drawPrintedBill(options).page, [&] { return ++asked > 0; }));
    EXPECT_GT(asked, 0);
    // The engine reads the next page as if nothing had happened.
    options.kind = PageKind::Bilevel;
    const PrintedBill bill = drawPrintedBill(options);
    const std::optional<PageText> text = engine()->recognise(*bill.page);
    ASSERT_TRUE(text);
    EXPECT_GE(shareFound(bill.words, joined(*text)), 0.85);
}

TEST(RecognizerTest, MissingLanguageDataIsAClearError)
{
    QTemporaryDir empty;
    const QByteArray old = qgetenv("TESSDATA_PREFIX");
    const bool had = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", QFile::encodeName(empty.path()));
    EXPECT_THROW(Recognizer(), Failure);
    if (had)
        qputenv("TESSDATA_PREFIX", old);
    else
        qunsetenv("TESSDATA_PREFIX");
}

// ---- content keys ----

class PageKeyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    QString path(const QString& name) const { return tmp_.path() + u'/' + name; }
    PagePtr page(PageKind kind) const
    {
        PrintedBillOptions options;
        options.kind = kind;
        options.dpi = 100;
        options.halfPage = true;
        return drawPrintedBill(options).page;
    }
    QTemporaryDir tmp_;
};

TEST_F(PageKeyTest, FollowsThePageNotTheFileName)
{
    const PagePtr mono = page(PageKind::Bilevel);
    const PagePtr colour = page(PageKind::Colour);
    writeBill(path("a.tif"), {mono, colour});
    const std::vector<QString> keys = keysOf(path("a.tif"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(keys[0].size(), 64);

    // Renumbered: the same pages under another name.
    ASSERT_TRUE(QFile::rename(path("a.tif"), path("b.tif")));
    EXPECT_EQ(keysOf(path("b.tif")), keys);

    // Turned front page, same back page.
    writeBill(path("b.tif"), {rotatedPage(*mono, 180), colour});
    const std::vector<QString> turned = keysOf(path("b.tif"));
    ASSERT_EQ(turned.size(), 2u);
    EXPECT_NE(turned[0], keys[0]);
    EXPECT_EQ(turned[1], keys[1]);

    // Same pixels at another resolution print at another size.
    auto other = std::make_shared<Page>(*mono);
    other->xdpi = other->ydpi = 200;
    writeBill(path("c.tif"), {other});
    EXPECT_NE(keysOf(path("c.tif")).at(0), keys[0]);
}

// Kept words are found by key across versions of the program: the key of a
// page must not change when the hashing code does, nor with the way it is
// taken (alone, or with the page as stored and hashed later). Pinned for one
// bilevel and one colour page of fixed pixels.
TEST_F(PageKeyTest, StaysTheSameAcrossVersions)
{
    const auto filled = [](QImage::Format format) {
        QImage image(64, 48, format);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, format == QImage::Format_Mono ? uint((x * 7 + y * 3) % 5 == 0)
                                                                   : qRgb(x * 4, y * 5, (x + y) * 2));
        auto page = std::make_shared<Page>();
        page->image = image;
        page->xdpi = page->ydpi = 200;
        return PagePtr(page);
    };
    writeBill(path("pinned.tif"), {filled(QImage::Format_Mono), filled(QImage::Format_RGB888)});
    const std::vector<QString> pinned{
        QStringLiteral("957c2161781c138c4005742afdb1528c482b0ec431bef66fac909a27134b6e51"),
        QStringLiteral("b2e962b9ae13465bc2149e371b92468868689f8463a08289a1be25281d7496ea"),
    };
    EXPECT_EQ(keysOf(path("pinned.tif")), pinned);
    BillReader reader(path("pinned.tif"));
    for (int page = 1; page <= 2; ++page) {
        reader.seek(page);
        EXPECT_EQ(reader.storedAndKey().key.key(), pinned[size_t(page - 1)]) << page;
    }
}

// A damaged header whose strip claims a gigabyte in a file of a few hundred
// bytes: the page has no key, and no buffer of the claimed size is made for
// it (the background worker and the export ask every page's key).
TEST_F(PageKeyTest, AStripClaimingMoreThanItsFileGetsNoBufferOfThatSize)
{
    const QString file = path("forged.tif");
    writeBill(file, {page(PageKind::Bilevel)});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const auto at16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const qsizetype ifd = qFromLittleEndian<quint32>(bytes.constData() + 4);
    bool forged = false;
    for (int i = 0; i < at16(ifd); ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (at16(entry) == TIFFTAG_STRIPBYTECOUNTS) {
            qToLittleEndian<quint16>(TIFF_LONG, bytes.data() + entry + 2);
            qToLittleEndian<quint32>(0x3fff0000u, bytes.data() + entry + 8);
            forged = true;
        }
    }
    ASSERT_TRUE(forged);
    f.seek(0);
    f.write(bytes);
    f.close();

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(keysOf(file).empty());
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
}

// ---- kept results ----

class KeptWordsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    QTemporaryDir tmp_;
    KeptPages results_{tmp_.path()};
};

TEST_F(KeptWordsTest, KeepsAPagesWordsUnderItsKey)
{
    EXPECT_FALSE(results_.words(kKey));
    results_.keepWords(kKey, sampleText());
    const std::optional<PageText> back = results_.words(kKey);
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameText(*back, sampleText()));
    EXPECT_EQ(QFileInfo(results_.wordsFolder()).fileName(), QStringLiteral(".ocr"));

    // A batch folder that is gone is not made again for a late result.
    const KeptPages gone(tmp_.path() + QStringLiteral("/removed-batch"));
    EXPECT_THROW(gone.keepWords(kKey, sampleText()), Failure);
    EXPECT_FALSE(QFileInfo::exists(tmp_.path() + QStringLiteral("/removed-batch")));

    // Nothing outside the folder can be named.
    EXPECT_TRUE(results_.wordsPath(QStringLiteral("../../etc/passwd")).isEmpty());
    EXPECT_THROW(results_.keepWords(QStringLiteral("../x"), sampleText()), Failure);
}

struct DamageCase {
    const char* what;
    std::function<QByteArray(const QByteArray& good)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.what;
}

class DamagedResultTest : public KeptWordsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedResultTest, IsNoResult)
{
    results_.keepWords(kKey, sampleText());
    const QString file = results_.wordsPath(kKey);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    WriteFile(file, GetParam().damage(good));
    EXPECT_FALSE(results_.words(kKey));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedResultTest,
    ::testing::Values(
        DamageCase{"empty", [](const QByteArray&) { return QByteArray(); }},
        DamageCase{"cut short in a word", [](const QByteArray& g) { return g.left(g.size() * 2 / 3); }},
        DamageCase{"cut short before its end line", [](const QByteArray& g) { return g.left(g.lastIndexOf("end")); }},
        DamageCase{"a word line lost", [](const QByteArray& g) {
                       QByteArray d = g;
                       const qsizetype at = d.indexOf("INVOICE");
                       return d.remove(d.lastIndexOf('\n', at) + 1, d.indexOf('\n', at) - d.lastIndexOf('\n', at));
                   }},
        DamageCase{"another format version", [](const QByteArray& g) {
                       return QByteArray(g).replace("billscan-page-text 1", "billscan-page-text 2");
                   }},
        DamageCase{"another page's result", [](const QByteArray& g) {
                       return QByteArray(g).replace(kKey.toLatin1(), QByteArray(64, 'a'));
                   }},
        DamageCase{"a box that is not a number", [](const QByteArray& g) {
                       return QByteArray(g).replace("1650 120", "16x0 120");
                   }},
        // Boxes that lie off the page, or whose sums overflow an int.
        DamageCase{"a box past the page's right edge", [](const QByteArray& g) {
                       return QByteArray(g).replace("1650 120 400", "2100 120 400");
                   }},
        DamageCase{"a box above the page", [](const QByteArray& g) {
                       return QByteArray(g).replace("1650 120", "1650 -20");
                   }},
        DamageCase{"a box of negative width", [](const QByteArray& g) {
                       return QByteArray(g).replace("1650 120 400", "1650 120 -400");
                   }},
        DamageCase{"a box whose bottom overflows", [](const QByteArray& g) {
                       return QByteArray(g).replace("1600 800 300 40 835", "1600 2147483600 300 2147483600 835");
                   }},
        DamageCase{"a baseline far below its box", [](const QByteArray& g) {
                       return QByteArray(g).replace("1600 800 300 40 835", "1600 800 300 40 2147483647");
                   }},
        DamageCase{"bytes that are not UTF-8", [](const QByteArray& g) {
                       return QByteArray(g).replace("INVOICE", "INV\xff\xfe");
                   }},
        DamageCase{"zeros from a lost write", [](const QByteArray& g) { return QByteArray(g.size(), '\0'); }}));

// Something that is not a result file where the results are kept, put there
// by a clerk or a broken copy; `outside` is a folder beside the batch.
struct ForeignEntryCase {
    const char* what;
    std::function<void(const KeptPages& results, const QString& outside)> make;
};

void PrintTo(const ForeignEntryCase& c, std::ostream* os)
{
    *os << c.what;
}

class ForeignEntryTest : public ::testing::TestWithParam<ForeignEntryCase> {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    QTemporaryDir tmp_;
    const QString batch_ = tmp_.path() + QStringLiteral("/Batchs");
    const QString outside_ = tmp_.path() + QStringLiteral("/outside");
};

// Reading, keeping and dropping results come back (no wait on a pipe, no
// endless read of a device), and nothing outside the batch is written.
TEST_P(ForeignEntryTest, IsNoResultAndNothingOutsideIsTouched)
{
    ASSERT_TRUE(QDir().mkpath(batch_));
    WriteFile(outside_ + QStringLiteral("/notes.txt"), "not a result");
    const KeptPages results(batch_);
    GetParam().make(results, outside_);
    const QStringList outsideBefore = EntriesBelow(outside_);

    EXPECT_FALSE(results.words(kKey));
    results.removeStaleTemps();
    try {
        results.keepWords(kKey, sampleText());
        EXPECT_TRUE(results.hasWords(kKey));
    } catch (const Failure&) {
        // A clear failure is fine; a result written elsewhere is not.
    }
    EXPECT_EQ(EntriesBelow(outside_), outsideBefore);
    results.forget({kKey});
    results.removeAll();

    EXPECT_EQ(EntriesBelow(outside_), outsideBefore);
    QFile notes(outside_ + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "not a result");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ForeignEntryTest,
    ::testing::Values(
        ForeignEntryCase{"a folder named like a result",
                         [](const KeptPages& r, const QString&) { QDir().mkpath(r.wordsPath(kKey)); }},
        ForeignEntryCase{"a pipe named like a result",
                         [](const KeptPages& r, const QString&) {
                             QDir().mkpath(r.wordsFolder());
                             ASSERT_EQ(::mkfifo(QFile::encodeName(r.wordsPath(kKey)).constData(), 0600), 0);
                         }},
        ForeignEntryCase{"a link to an endless device named like a result",
                         [](const KeptPages& r, const QString&) {
                             QDir().mkpath(r.wordsFolder());
                             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), r.wordsPath(kKey)));
                         }},
        ForeignEntryCase{"a link to a file outside named like a result",
                         [](const KeptPages& r, const QString& outside) {
                             QDir().mkpath(r.wordsFolder());
                             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/notes.txt"), r.wordsPath(kKey)));
                         }},
        ForeignEntryCase{"a huge file named like a result",
                         [](const KeptPages& r, const QString&) {
                             QDir().mkpath(r.wordsFolder());
                             QFile f(r.wordsPath(kKey));
                             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                             ASSERT_TRUE(f.resize(qint64(1) << 32));   // sparse: no disk used
                         }},
        ForeignEntryCase{"a pipe named like a writer's temporary file",
                         [](const KeptPages& r, const QString&) {
                             QDir().mkpath(r.wordsFolder());
                             const QString temp = r.wordsFolder() + QStringLiteral("/.~billscan-0123456789abcdef.part");
                             ASSERT_TRUE(IsTempFileName(QFileInfo(temp).fileName()));
                             ASSERT_EQ(::mkfifo(QFile::encodeName(temp).constData(), 0600), 0);
                         }},
        ForeignEntryCase{"a file in place of the results folder",
                         [](const KeptPages& r, const QString&) { WriteFile(r.wordsFolder(), "a file"); }},
        ForeignEntryCase{"the results folder a link to a folder outside",
                         [](const KeptPages& r, const QString& outside) {
                             ASSERT_TRUE(QFile::link(outside, r.wordsFolder()));
                         }}));

TEST_F(KeptWordsTest, AHalfWrittenTemporaryIsNoResultAndIsCleanedUp)
{
    // What a kill in the middle of a store leaves: a temporary file of the
    // result's folder holding its beginning.
    QDir().mkpath(results_.wordsFolder());
    const QString temp = results_.wordsFolder() + QStringLiteral("/.~billscan-") + kKey + QStringLiteral(".txt.part");
    ASSERT_TRUE(IsTempFileName(QFileInfo(temp).fileName()));
    WriteFile(temp, QByteArray("billscan-page-text 1\n") + kKey.toLatin1() + "\n2480 1560\n700 120 9");
    EXPECT_FALSE(results_.words(kKey));
    EXPECT_EQ(results_.removeStaleTemps(), 1);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(KeptWordsTest, RemovingAllLeavesNothingOfTheFolder)
{
    results_.keepWords(kKey, sampleText());
    results_.keepWords(QString(64, u'e'), sampleText());
    WriteFile(results_.wordsFolder() + QStringLiteral("/.~billscan-x.txt.part"), "killed");
    WriteFile(tmp_.path() + QStringLiteral("/1.tif"), "a bill");
    EXPECT_EQ(results_.removeAll(), 2);
    EXPECT_FALSE(QFileInfo::exists(results_.wordsFolder()));
    EXPECT_TRUE(QFileInfo::exists(tmp_.path() + QStringLiteral("/1.tif")));
    EXPECT_EQ(KeptPages(tmp_.path() + QStringLiteral("/none")).removeAll(), 0);
}

// A full disk: the store fails with the system's reason and leaves no part
// of a result; the folder it made still goes when the page's bill leaves.
TEST_F(KeptWordsTest, AStoreOnAFullDiskLeavesNothingBehind)
{
    {
        FileSizeLimit full(16);
        try {
            results_.keepWords(kKey, sampleText());
            ADD_FAILURE() << "stored on a full disk";
        } catch (const Failure& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(SystemErrorText(EFBIG))) << e.what();
        }
    }
    EXPECT_FALSE(results_.words(kKey));
    EXPECT_EQ(EntriesBelow(results_.wordsFolder()), QStringList());
    results_.forget({kKey});
    EXPECT_FALSE(QFileInfo::exists(results_.wordsFolder()));
}

// ---- the batch ----

class OcrBatchTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));   // this test's trash
        QDir().mkpath(gBatchFolder);
    }
    QString bill(const QString& name) const { return gBatchFolder + u'/' + name; }
    static PagePtr drawn(int variant, PageKind kind = PageKind::Bilevel)
    {
        PrintedBillOptions options;
        options.variant = variant;
        options.kind = kind;
        options.halfPage = true;
        return drawPrintedBill(options).page;
    }
};

TEST_F(OcrBatchTest, ResultsAreNoBillAndLeaveWithTheirBill)
{
    writeBill(bill("A1.tif"), {drawn(0), drawn(1)});
    writeBill(bill("A2.tif"), {drawn(2)});
    const KeptPages results(gBatchFolder);
    for (const QString& name : {QStringLiteral("A1.tif"), QStringLiteral("A2.tif")})
        for (const QString& key : keysOf(bill(name)))
            results.keepWords(key, sampleText());
    const std::vector<QString> first = keysOf(bill("A1.tif"));
    const std::vector<QString> second = keysOf(bill("A2.tif"));

    const BatchListing listing = ListBatchFolder(gBatchFolder);
    ASSERT_EQ(listing.recognised.size(), 2u);
    EXPECT_TRUE(listing.unrecognised.empty());
    EXPECT_TRUE(listing.leftoverTemps.isEmpty());
    EXPECT_TRUE(listing.oldTrashLinkFolders.isEmpty());

    // The stores follow the batch's changes once listening, as in the programs.
    ListenToBillChanges();
    EXPECT_TRUE(DeleteBill(gBatchFolder, 0, QStringLiteral("A1")));
    for (const QString& key : first)
        EXPECT_FALSE(results.hasWords(key));
    EXPECT_TRUE(results.hasWords(second.at(0)));
}

TEST_F(OcrBatchTest, TheWorkerReadsQueuedBillsOnceAndPagesAnewWhenTurned)
{
    SKIP_WITHOUT_ENGINE();
    const PagePtr front = drawn(0);
    const PagePtr back = drawn(1, PageKind::Colour);
    writeBill(bill("B1.tif"), {front, back});
    std::vector<QString> failures;
    {
        BackgroundPages worker({.readWords = true, .billDone = [&](const QString&, int, const Outcome& done) {
            if (!done)
                failures.push_back(done.failure().logText());
        }, .pageTaken = {}});
        worker.add(bill("B1.tif"));
        worker.waitUntilIdle();
        EXPECT_EQ(worker.pagesRecognised(), 2);

        // Renumbered, then queued again as a batch opened: nothing to read.
        ASSERT_TRUE(QFile::rename(bill("B1.tif"), bill("B9.tif")));
        worker.add({bill("B9.tif"), bill("gone.tif")});
        worker.waitUntilIdle();
        EXPECT_EQ(worker.pagesRecognised(), 2);

        // The front page turned: that page only is read again.
        writeBill(bill("B9.tif"), {rotatedPage(*front, 180), back});
        worker.add(bill("B9.tif"));
        worker.waitUntilIdle();
        EXPECT_EQ(worker.pagesRecognised(), 3);
    }
    EXPECT_TRUE(failures.empty()) << failures.front().toStdString();

    const KeptPages results(gBatchFolder);
    PageTextSource source(gBatchFolder);
    const std::optional<std::vector<PageText>> pages =
        source.billText(bill("B9.tif"), {}, [] { return false; });
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    const std::vector<QString> keys = keysOf(bill("B9.tif"));
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::optional<PageText> kept = results.words(keys[i]);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(sameText(*kept, (*pages)[i]));
    }
    EXPECT_GE(shareFound({QStringLiteral("增值税普通发票"), QStringLiteral("INVOICE")}, joined((*pages)[1])), 1.0);
}

// The JPEG factor the window passes for the PDF export, which this library
// does not know.
constexpr int kPdfFactor = 40;

// What the PDF export writes for a stored JPEG page: a prepared page has to
// be that, byte for byte.
QByteArray exportedStream(const QString& bill, int page)
{
    BillReader reader(bill);
    reader.seek(page);
    return PdfWriter(PdfCompression::Jpeg, kPdfFactor, kPdfFactor).image(*reader.stored()).stream;
}

// Preparation alone never starts the engine: it works where no language data
// is installed. A G4 page goes into the PDF as stored and needs nothing; a
// turned JPEG page is prepared anew.
TEST_F(OcrBatchTest, TheWorkerPreparesJpegPagesWithoutReadingWords)
{
    QTemporaryDir noData;
    const ScopedEnv tessdata("TESSDATA_PREFIX", QFile::encodeName(noData.path()));
    const PagePtr front = drawn(0);
    const PagePtr back = drawn(1, PageKind::Colour);
    writeBill(bill("P1.tif"), {front, back});
    const KeptPages kept(gBatchFolder);
    QStringList failures;
    {
        BackgroundPages worker({.pdfJpegFactor = kPdfFactor, .billDone = [&](const QString&, int, const Outcome& done) {
                                    if (!done)
                                        failures.append(done.failure().logText());
                                }, .pageTaken = {}});
        worker.add(bill("P1.tif"));
        worker.waitUntilIdle();
        const std::vector<QString> before = keysOf(bill("P1.tif"));
        EXPECT_EQ(worker.pagesPrepared(), 1);
        EXPECT_FALSE(kept.hasImage(before.at(0)));
        EXPECT_EQ(kept.image(before.at(1)), exportedStream(bill("P1.tif"), 2));

        // The back turned as the window turns a page: what was kept of it goes.
        writeBill(bill("P1.tif"), {front, rotatedPage(*back, 180)});
        ForgetReplacedPages(bill("P1.tif"), before);
        worker.add(bill("P1.tif"));
        worker.waitUntilIdle();
        EXPECT_EQ(worker.pagesPrepared(), 2);
        EXPECT_FALSE(kept.hasImage(before.at(1)));
        EXPECT_EQ(kept.image(keysOf(bill("P1.tif")).at(1)), exportedStream(bill("P1.tif"), 2));
        EXPECT_EQ(worker.pagesRecognised(), 0);
    }
    EXPECT_EQ(failures, QStringList());
    EXPECT_FALSE(QFileInfo::exists(KeptPages(gBatchFolder).wordsFolder()));
}

// Both asked: a bill's JPEG pages, a fraction of a second, are ready before
// its words, seconds a page, are read.
TEST_F(OcrBatchTest, TheWorkerPreparesABillsPagesBeforeReadingItsWords)
{
    SKIP_WITHOUT_ENGINE();
    writeBill(bill("W1.tif"), {drawn(0), drawn(1, PageKind::Colour)});
    const std::vector<QString> keys = keysOf(bill("W1.tif"));
    const KeptPages kept(gBatchFolder);
    std::vector<bool> preparedWhenTaken;
    BackgroundPages worker({.pdfJpegFactor = kPdfFactor, .readWords = true, .billDone = {}, .pageTaken = [&](const QString&, int) {
                                preparedWhenTaken.push_back(kept.hasImage(keys.at(1)));
                            }});
    worker.add(bill("W1.tif"));
    worker.waitUntilIdle();
    EXPECT_EQ(preparedWhenTaken, (std::vector<bool>{true, true}));
    EXPECT_EQ(worker.pagesPrepared(), 1);
    EXPECT_EQ(worker.pagesRecognised(), 2);
    const KeptPages results(gBatchFolder);
    for (const QString& key : keys)
        EXPECT_TRUE(results.hasWords(key));
}

// What another command (the window's own, or a second process) does to a
// bill while the worker is recognising one of its pages.
struct MeanwhileCase {
    const char* what;
    std::function<void(const QString& batch, const QString& bill)> act;
};

void PrintTo(const MeanwhileCase& c, std::ostream* os)
{
    *os << c.what;
}

class OcrMeanwhileTest : public OcrBatchTest, public ::testing::WithParamInterface<MeanwhileCase> {};

// The words of a page the batch no longer has do not stay behind when the
// page was read while its bill left or changed: the other command forgot
// what was kept before the worker stored its result.
TEST_P(OcrMeanwhileTest, WordsOfAPageThatLeftMeanwhileAreNotKept)
{
    SKIP_WITHOUT_ENGINE();
    writeBill(bill("M1.tif"), {drawn(0)});
    const std::vector<QString> before = keysOf(bill("M1.tif"));
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false, acted = false;
    {
        BackgroundPages::Options options;
        options.readWords = true;
        options.pageTaken = [&](const QString&, int) {
            std::unique_lock lock(mutex);
            taken = true;
            changed.notify_all();
            changed.wait(lock, [&] { return acted; });
        };
        BackgroundPages worker(options);
        worker.add(bill("M1.tif"));
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return taken; });
        GetParam().act(gBatchFolder, bill("M1.tif"));
        acted = true;
        changed.notify_all();
        lock.unlock();
        worker.waitUntilIdle();
    }
    const KeptPages results(gBatchFolder);
    EXPECT_FALSE(results.hasWords(before.at(0)));
    EXPECT_FALSE(QFileInfo::exists(results.wordsFolder())) << "the results folder goes with its last result";
}

// A bill that leaves between two of its pages (an export or a delete beside
// the work) is no failure: nothing is left to make for it.
TEST_F(OcrBatchTest, ABillThatLeavesMidwayIsNoFailure)
{
    SKIP_WITHOUT_ENGINE();
    writeBill(bill("L1.tif"), {drawn(0), drawn(1)});
    QString failure = QStringLiteral("not told");
    {
        BackgroundPages worker({.readWords = true,
                                .billDone = [&](const QString&, int, const Outcome& done) { failure = done.failure().logText(); },
                                .pageTaken = [&](const QString& file, int) { QFile::remove(file); }});
        worker.add(bill("L1.tif"));
        worker.waitUntilIdle();
    }
    EXPECT_EQ(failure, QString());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OcrMeanwhileTest,
    ::testing::Values(MeanwhileCase{"deleted",
                                    [](const QString& batch, const QString&) {
                                        EXPECT_TRUE(DeleteBill(batch, 0, QStringLiteral("M1")));
                                    }},
                      MeanwhileCase{"turned", [](const QString& batch, const QString& file) {
                                        Batch(batch).turnPage(file, 1, 1);
                                    }}));

// A page the engine refuses (a strip longer than it takes, from a damaged
// header or an odd scan) is that bill's failure only: the worker goes on
// with the bills after it.
TEST_F(OcrBatchTest, APageTheEngineRefusesStopsOnlyItsBill)
{
    SKIP_WITHOUT_ENGINE();
    auto strip = std::make_shared<Page>();
    strip->xdpi = strip->ydpi = 200;
    strip->image = QImage(40000, 120, QImage::Format_Mono);
    strip->image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    strip->image.fill(0);
    writeBill(bill("R1.tif"), {strip});
    writeBill(bill("R2.tif"), {drawn(2)});
    QStringList failed;
    {
        BackgroundPages worker({.readWords = true, .billDone = [&](const QString& bill, int, const Outcome& done) {
            if (!done)
                failed.append(QFileInfo(bill).fileName());
        }, .pageTaken = {}});
        worker.add({bill("R1.tif"), bill("R2.tif")});
        worker.waitUntilIdle();
        EXPECT_EQ(worker.pagesRecognised(), 1);
    }
    EXPECT_EQ(failed, QStringList{QStringLiteral("R1.tif")});
    EXPECT_TRUE(KeptPages(gBatchFolder).hasWords(keysOf(bill("R2.tif")).at(0)));
}

TEST_F(OcrBatchTest, TheWorkerStopsInThePageInHandWhenDestroyed)
{
    SKIP_WITHOUT_ENGINE();
    const std::vector<QString> bills = {bill("C1.tif"), bill("C2.tif"), bill("C3.tif")};
    for (size_t i = 0; i < bills.size(); ++i)
        writeBill(bills[i], {drawn(int(i), PageKind::Colour)});
    std::mutex mutex;
    std::condition_variable done;
    bool firstDone = false;
    {
        BackgroundPages worker({.readWords = true, .billDone = [&](const QString&, int, const Outcome&) {
            std::lock_guard lock(mutex);
            firstDone = true;
            done.notify_all();
        }, .pageTaken = {}});
        worker.add(bills);
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return firstDone; });
        // The second bill is being read now; leaving the scope stops it.
    }
    const KeptPages results(gBatchFolder);
    EXPECT_TRUE(results.hasWords(keysOf(bills[0]).at(0)));
    EXPECT_FALSE(results.hasWords(keysOf(bills[1]).at(0)));
    EXPECT_FALSE(results.hasWords(keysOf(bills[2]).at(0)));
}

} // namespace billscan::test
