#include "BillReader.h"
#include "BillWriter.h"
#include "TempFiles.h"
#include "ImagingError.h"
#include "JpegTranscode.h"
#include "KeptFiles.h"
#include "KeptPages.h"
#include "PatternedPage.h"
#include "PdfWriter.h"
#include "TestFolder.h"
#include "TiffRotate.h"
#include "TiffWriter.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

namespace billscan::test {

namespace {

constexpr int kFactor = 40;   // the export's


std::optional<StoredPage> storedPage(const QString& bill, int page)
{
    BillReader reader(bill);
    reader.seek(page);
    return reader.stored();
}

QByteArray streamAt(int factor, const StoredPage& page)
{
    return PdfWriter(PdfCompression::Jpeg, factor, factor).image(page).stream;
}

QString keyOf(const QString& bill, int page)
{
    return BillPageKeys(bill).at(size_t(page - 1));
}

constexpr int kSealBytes = 16;

// A kept file as earlier versions sealed it: SHA-256 of the key and the
// stream, where the seal is now shorter.
QByteArray sealedTheEarlierWay(const QString& key, const QByteArray& keptFile)
{
    const QByteArray stream = keptFile.chopped(kSealBytes);
    return stream
        + QCryptographicHash::hash("billscan prepared page 1\n" + key.toLatin1() + '\n' + stream,
                                   QCryptographicHash::Sha256);
}

} // namespace

class KeptImagesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    QString path(const QString& name) const { return tmp_.path() + u'/' + name; }
    // A bilevel page, a colour and a grey page as scanning stores them, and
    // a grey page stored coarser than the export's tables.
    QString mixedBill(const QString& name = QStringLiteral("A.tif")) const
    {
        const QString bill = path(name);
        writeBill(bill, {patterned(96, 64, QImage::Format_Mono), patterned(96, 64, QImage::Format_RGB888),
                         patterned(96, 64, QImage::Format_Grayscale8)});
        writeTiffPage(bill, *patterned(64, 48, QImage::Format_Grayscale8, 9), TiffCompression::Jpeg, 30, true);
        return bill;
    }
    QStringList keptFiles() const { return QDir(kept.imagesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir tmp_;
    const KeptPages kept{tmp_.path()};
};

TEST_F(KeptImagesTest, KeepsAStreamUnderItsKey)
{
    const QString bill = mixedBill();
    const QByteArray stream = streamAt(kFactor, *storedPage(bill, 2));
    const QString key = keyOf(bill, 2);
    EXPECT_FALSE(kept.image(key));
    EXPECT_FALSE(kept.hasImage(key));
    kept.keepImage(key, stream);
    EXPECT_EQ(kept.image(key), stream);
    EXPECT_TRUE(kept.hasImage(key));
    EXPECT_EQ(keptFiles(), QStringList{key + QStringLiteral(".jpg")});
    EXPECT_EQ(kept.imagesFolder(), path(QStringLiteral(".pdfpages")));
    EXPECT_THROW(kept.keepImage(key, "not a JPEG stream"), Failure);
    EXPECT_EQ(kept.image(key), stream) << "a refused store leaves what was kept";
}

// Whatever is found under a page's name that is not the stream kept for
// that page counts as nothing kept, and reading it never waits.
struct SpoiledFile {
    const char* what;
    // Puts something under key's name; sound is a file kept for key, other
    // one kept for another page.
    std::function<void(const QString& file, const QString& sound, const QString& other)> spoil;
};

void PrintTo(const SpoiledFile& c, std::ostream* os)
{
    *os << c.what;
}

class PreparedFileSpoiled : public KeptImagesTest, public ::testing::WithParamInterface<SpoiledFile> {};

TEST_P(PreparedFileSpoiled, CountsAsNothingKept)
{
    const QString bill = mixedBill();
    const QString key = keyOf(bill, 2);
    const QString otherKey = keyOf(bill, 3);
    kept.keepImage(key, streamAt(kFactor, *storedPage(bill, 2)));
    kept.keepImage(otherKey, streamAt(kFactor, *storedPage(bill, 3)));
    const QString file = kept.imagePath(key);
    ASSERT_TRUE(QFile::rename(file, path(QStringLiteral("sound.jpg"))));
    ASSERT_TRUE(QFile::rename(kept.imagePath(otherKey), path(QStringLiteral("other.jpg"))));
    GetParam().spoil(file, path(QStringLiteral("sound.jpg")), path(QStringLiteral("other.jpg")));
    EXPECT_FALSE(kept.image(key));
}

namespace {

void WriteChanged(const QString& file, const QString& from, const std::function<void(QByteArray&)>& change)
{
    QFile in(from);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    change(bytes);
    WriteFile(file, bytes);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Files, PreparedFileSpoiled,
    ::testing::Values(
        SpoiledFile{"cut short", [](const QString& f, const QString& sound, const QString&) {
                        WriteChanged(f, sound, [](QByteArray& b) { b.chop(b.size() / 3); });
                    }},
        SpoiledFile{"empty", [](const QString& f, const QString&, const QString&) { WriteFile(f, {}); }},
        SpoiledFile{"garbage", [](const QString& f, const QString&, const QString&) {
                        WriteFile(f, QByteArray(5000, '\x5a'));
                    }},
        SpoiledFile{"the stream alone, unsealed", [](const QString& f, const QString& sound, const QString&) {
                        WriteChanged(f, sound, [](QByteArray& b) { b.chop(kSealBytes); });
                    }},
        SpoiledFile{"a byte of the image data changed", [](const QString& f, const QString& sound, const QString&) {
                        WriteChanged(f, sound, [](QByteArray& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10); });
                    }},
        SpoiledFile{"sealed as earlier versions sealed it",
                    [](const QString& f, const QString& sound, const QString&) {
                        WriteChanged(f, sound, [&](QByteArray& b) { b = sealedTheEarlierWay(QFileInfo(f).baseName(), b); });
                    }},
        SpoiledFile{"another page's file under this page's name",
                    [](const QString& f, const QString&, const QString& other) { ASSERT_TRUE(QFile::copy(other, f)); }},
        SpoiledFile{"a pipe", [](const QString& f, const QString&, const QString&) {
                        ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0);
                    }},
        SpoiledFile{"a link to the page's own file elsewhere",
                    [](const QString& f, const QString& sound, const QString&) { ASSERT_TRUE(QFile::link(sound, f)); }},
        SpoiledFile{"a folder", [](const QString& f, const QString&, const QString&) { ASSERT_TRUE(QDir().mkdir(f)); }}));

// A kept file is read whole at any size up to the store's limit, and not at
// all past it.
TEST_F(KeptImagesTest, AKeptFileIsReadWholeUpToTheLimit)
{
    const QString file = path(QStringLiteral("kept"));
    QByteArray bytes((3 << 20) + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 / 7);
    WriteFile(file, bytes);
    EXPECT_EQ(ReadKeptFile(file, bytes.size()), bytes);
    EXPECT_FALSE(ReadKeptFile(file, bytes.size() - 1));
    WriteFile(file, {});
    EXPECT_EQ(ReadKeptFile(file, 16), QByteArray());
}

TEST_F(KeptImagesTest, NoStringButAKeyNamesAFile)
{
    const QString key = QStringLiteral("5f2b8c0e9a7d4b1f3e6c2a9d8b7f1e0c4d3b2a1908f7e6d5c4b3a29180706f5e");
    for (const QString& notKey : {QString(), QStringLiteral(".."), QStringLiteral("../A"), key.toUpper(), key.left(63),
                                  key + u'0', key.left(60) + QStringLiteral("/../"), QStringLiteral("../") + key.left(61)}) {
        SCOPED_TRACE(notKey.toStdString());
        EXPECT_TRUE(kept.imagePath(notKey).isEmpty());
        EXPECT_FALSE(kept.image(notKey));
        EXPECT_FALSE(kept.hasImage(notKey));
        EXPECT_THROW(kept.keepImage(notKey, QByteArray("\xff\xd8 \xff\xd9")), Failure);
    }
    EXPECT_FALSE(QFileInfo::exists(kept.imagesFolder()));
}

TEST_F(KeptImagesTest, ForgettingTheLastFileTakesTheFolder)
{
    const QString bill = mixedBill();
    const QString a = keyOf(bill, 2), b = keyOf(bill, 3);
    kept.keepImage(a, streamAt(kFactor, *storedPage(bill, 2)));
    kept.keepImage(b, streamAt(kFactor, *storedPage(bill, 3)));
    EXPECT_EQ(kept.forget({a}), 1);
    EXPECT_EQ(keptFiles(), QStringList{b + QStringLiteral(".jpg")});
    EXPECT_EQ(kept.forget({a, b}), 1);
    EXPECT_FALSE(QFileInfo::exists(kept.imagesFolder()));
}

// What is kept of a bill's pages follows the bill when only its prepared
// pages are kept (no words read): a turned page loses its stream, a bill
// that leaves takes the rest and the folder with it.
TEST_F(KeptImagesTest, ABillTakesItsPreparedPagesWithIt)
{
    const QString bill = mixedBill();
    EXPECT_TRUE(KeptPageKeys(bill).empty()) << "nothing kept: the bill is not read";
    ASSERT_EQ(PreparePdfPages(bill, kFactor), 2);
    ASSERT_FALSE(QFileInfo::exists(KeptPages(tmp_.path()).wordsFolder()));
    const std::vector<QString> keys = KeptPageKeys(bill);
    EXPECT_EQ(keys, BillPageKeys(bill));

    rotateTiffPage(bill, 2, 2);
    ForgetReplacedPages(bill, keys);
    EXPECT_EQ(keptFiles(), QStringList{keys[2] + QStringLiteral(".jpg")});

    ForgetBillPages(bill, KeptPageKeys(bill));
    EXPECT_FALSE(QFileInfo::exists(kept.imagesFolder()));
}

// What is kept of pages no bill has goes when the batch is gone through:
// a bill's own stays, and so does what was kept just now (for a bill stored
// while the batch was listed).
TEST_F(KeptImagesTest, PagesOfNoBillGoWhenTheBatchIsGoneThrough)
{
    const QString bill = mixedBill();
    ASSERT_EQ(PreparePdfPages(bill, kFactor), 2);
    const QString own = keyOf(bill, 1);
    kept.keepWords(own, PageText{96, 64, {}});
    const QString gone(64, u'a'), fresh(64, u'b');
    const QByteArray stream = *kept.image(keyOf(bill, 2));
    for (const QString& key : {gone, fresh}) {
        kept.keepImage(key, stream);
        kept.keepWords(key, PageText{96, 64, {}});
    }
    const auto age = [](const QString& file) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        const struct timespec times[2] = {{st.st_atime - 3600, 0}, {st.st_mtime - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    };
    for (const QString& key : {gone, own, keyOf(bill, 2), keyOf(bill, 3)}) {
        if (kept.hasImage(key))
            age(kept.imagePath(key));
        if (kept.hasWords(key))
            age(kept.wordsPath(key));
    }

    EXPECT_EQ(ForgetPagesOfNoBill(tmp_.path(), [] { return true; }), 0) << "stopped: nothing goes";
    EXPECT_TRUE(kept.hasImage(gone));
    EXPECT_EQ(ForgetPagesOfNoBill(tmp_.path()), 2);
    EXPECT_FALSE(kept.hasImage(gone));
    EXPECT_FALSE(kept.hasWords(gone));
    EXPECT_TRUE(kept.hasImage(fresh) && kept.hasWords(fresh));
    EXPECT_TRUE(kept.hasWords(own));
    EXPECT_TRUE(kept.hasImage(keyOf(bill, 2)) && kept.hasImage(keyOf(bill, 3)));
}

// Only the pages the export requantises are prepared, each once, as the
// export would requantise it.
TEST_F(KeptImagesTest, PreparesTheJpegPagesTheExportRequantises)
{
    const QString bill = mixedBill();
    const std::vector<QString> keys = BillPageKeys(bill);
    ASSERT_EQ(PreparePdfPages(bill, kFactor), 2);
    QStringList expected{keys[1] + QStringLiteral(".jpg"), keys[2] + QStringLiteral(".jpg")};
    expected.sort();
    EXPECT_EQ(keptFiles(), expected);
    for (int page : {2, 3})
        EXPECT_EQ(kept.image(keys[size_t(page - 1)]), streamAt(kFactor, *storedPage(bill, page))) << page;
    EXPECT_EQ(PreparePdfPages(bill, kFactor), 0) << "what is kept is not made again";
    EXPECT_EQ(PreparePdfPages(bill, kFactor, [] { return true; }), 0);

    // A kept file that no longer reads back whole, or that an earlier
    // version sealed, is made again.
    const QString file = kept.imagePath(keys[1]);
    const std::pair<const char*, std::function<void(QByteArray&)>> stale[] = {
        {"a byte changed", [](QByteArray& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10); }},
        {"sealed the earlier way", [&](QByteArray& b) { b = sealedTheEarlierWay(keys[1], b); }},
    };
    for (const auto& [what, spoil] : stale) {
        SCOPED_TRACE(what);
        WriteChanged(file, file, spoil);
        EXPECT_EQ(PreparePdfPages(bill, kFactor), 1);
        EXPECT_EQ(kept.image(keys[1]), streamAt(kFactor, *storedPage(bill, 2)));
    }
}

// The check of a prepared stream reads its header alone: a stream that
// needs no requantising may still be made for other tables than the
// writer's, and the writer takes only one exactly as it would make it.
TEST_F(KeptImagesTest, TheWriterTakesOnlyAStreamItWouldMake)
{
    const QString bill = mixedBill();
    writeBill(path("B.tif"), {patterned(112, 64, QImage::Format_RGB888)});
    const StoredPage colour = *storedPage(bill, 2);
    const StoredPage grey = *storedPage(bill, 3);
    const StoredPage wider = *storedPage(path("B.tif"), 1);
    const PdfWriter writer(PdfCompression::Jpeg, kFactor, kFactor);
    struct Case {
        const char* what;
        QByteArray stream;
        bool needsNoRequantizing;   // at the export's factor
        bool exactTables;
        bool taken;                 // for the colour page
    };
    const Case cases[] = {
        {"the page as scanned", colour.data, false, false, false},
        {"requantised for the export", streamAt(kFactor, colour), true, true, true},
        {"requantised for coarser tables", streamAt(60, colour), true, false, false},
        {"requantised for finer tables", streamAt(30, colour), false, false, false},
        {"a wider page's", streamAt(kFactor, wider), true, true, false},
        {"a grey page's", streamAt(kFactor, grey), true, true, false},
    };
    const PdfImage cold = writer.image(colour);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jpegNeedsNoRequantizing(c.stream, kFactor, kFactor), c.needsNoRequantizing);
        EXPECT_EQ(jpegHasQuantTables(c.stream, kFactor, kFactor), c.exactTables);
        if (!c.taken) {
            EXPECT_THROW(writer.image(colour, c.stream), Failure);
            continue;
        }
        const PdfImage image = writer.image(colour, c.stream);
        EXPECT_EQ(image.stream, cold.stream);
        EXPECT_EQ(image.dictionary, cold.dictionary);
        EXPECT_EQ(image.paint, cold.paint);
    }
}

} // namespace billscan::test

namespace billscan::test {

// A store folder made a link to a folder outside the batch, or a kept file
// made a link: nothing is read, kept or cleaned up through it, whatever the
// files there hold.
TEST(KeptFilesTest, NothingIsReadThroughALink)
{
    QTemporaryDir tmp;
    const QString batch = tmp.filePath(QStringLiteral("Batchs"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    QDir().mkpath(batch);
    QDir().mkpath(outside);
    const QString bill = batch + QStringLiteral("/A.tif");
    writeBill(bill, {patterned(96, 64, QImage::Format_RGB888)});
    const QString key = BillPageKeys(bill).at(0);

    // The sound files, made in a store of the outside folder.
    KeptPages(outside).keepImage(key, streamAt(kFactor, *storedPage(bill, 1)));
    KeptPages(outside).keepWords(key, PageText{96, 64, {}});
    ASSERT_TRUE(KeptPages(outside).image(key));
    ASSERT_TRUE(KeptPages(outside).words(key));

    for (const bool linkTheFolder : {true, false}) {
        SCOPED_TRACE(linkTheFolder ? "the folder a link" : "the files links");
        QDir(batch + QStringLiteral("/.pdfpages")).removeRecursively();
        QDir(batch + QStringLiteral("/.ocr")).removeRecursively();
        QFile::remove(batch + QStringLiteral("/.pdfpages"));
        QFile::remove(batch + QStringLiteral("/.ocr"));
        const KeptPages pages(batch);
        const KeptPages words(batch);
        for (const auto& [store, there] : {std::pair{pages.imagesFolder(), KeptPages(outside).imagesFolder()},
                                           std::pair{words.wordsFolder(), KeptPages(outside).wordsFolder()}}) {
            if (linkTheFolder) {
                ASSERT_TRUE(QFile::link(there, store));
            } else {
                QDir().mkpath(store);
                for (const QString& name : QDir(there).entryList(QDir::Files | QDir::Hidden))
                    ASSERT_TRUE(QFile::link(there + u'/' + name, store + u'/' + name));
            }
        }
        EXPECT_FALSE(pages.image(key));
        EXPECT_FALSE(words.words(key));
    }

    // A link named like a killed writer's temporary file: left alone, and
    // what it points at too.
    QFile::remove(batch + QStringLiteral("/.ocr"));
    QDir().mkpath(batch + QStringLiteral("/.ocr"));
    const QString target = outside + QStringLiteral("/precious");
    WriteFile(target, "not ours");
    const QString named = batch + QStringLiteral("/.ocr/.~billscan-0123456789abcdef.part");
    ASSERT_TRUE(QFile::link(target, named));
    EXPECT_EQ(RemoveStaleTempFiles(batch + QStringLiteral("/.ocr")), 0);
    EXPECT_TRUE(QFileInfo(named).isSymLink());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "not ours");
}

} // namespace billscan::test
