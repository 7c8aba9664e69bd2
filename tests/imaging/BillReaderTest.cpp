#include "BillReader.h"
#include "BillWriter.h"
#include "PdfBillWriter.h"
#include "TestImages.h"
#include "TiffReader.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace billscan;
using namespace billscan::test;

namespace {

// A bill as the scanner path writes it: G4 for bilevel pages, JPEG for the
// others, each page appended.
void writeBill(const QString& path, const std::vector<QImage>& images)
{
    BillWriter writer(path);
    for (const QImage& image : images)
        writer.add(*makePage(image, 300, 300));
    writer.commit();
}

// Bilevel pages a whole number of points wide and high at 300 dpi, so that a
// render at 300 dpi compares pixel for pixel.
std::vector<QImage> mixedPages(int count)
{
    std::vector<QImage> images;
    for (int i = 0; i < count; ++i)
        images.push_back(i % 3 == 0 ? monoPattern(240 + 24 * i, 144) : i % 3 == 1 ? greyPattern(120, 90 + i)
                                                                             : rgbPattern(64 + i, 48));
    return images;
}

} // namespace

// Walking a bill once gives every page exactly as asking for each page of the
// file anew does: the same stored bytes, the same pixels, in order.
TEST(BillReader, WalksThePagesAsReadingEachAnewDoes)
{
    QTemporaryDir dir;
    const QString bill = dir.filePath(QStringLiteral("bill.tif"));
    writeBill(bill, mixedPages(7));
    BillReader reader(bill);
    ASSERT_EQ(reader.pageCount(), 7);
    for (int page = 1; page <= 7; ++page) {
        SCOPED_TRACE(page);
        reader.seek(page);
        const std::optional<StoredPage> walked = reader.stored();
        const std::optional<StoredPage> alone = readStoredTiffPage(bill, page);
        ASSERT_EQ(walked.has_value(), alone.has_value());
        ASSERT_TRUE(walked);
        EXPECT_EQ(walked->data, alone->data);
        EXPECT_EQ(walked->bitDepth, alone->bitDepth);
        EXPECT_EQ(QSize(walked->width, walked->height), QSize(alone->width, alone->height));
        const PagePtr decoded = reader.decode();
        EXPECT_TRUE(samePixels(decoded->image, readTiffPage(bill, page)->image));
    }
    EXPECT_THROW(reader.seek(3), Failure) << "pages are read in order";
    EXPECT_THROW(reader.seek(8), Failure);
}

// Asked for a page as stored and its content key at once, the reader gives
// exactly what asking for each gives, whichever way the page is stored: the
// key is the one its words and prepared image are kept under.
TEST(BillReader, GivesThePageAndItsKeyFromOneRead)
{
    QTemporaryDir dir;
    const auto jpeg = [](bool colour, uint32_t rowsPerStrip, bool sharedTables) {
        TiffPage p;
        p.width = 64;
        p.height = 48;
        p.samplesPerPixel = colour ? 3 : 1;
        p.photometric = colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK;
        p.compression = COMPRESSION_JPEG;
        p.rowsPerStrip = rowsPerStrip;
        p.xres = p.yres = 200;
        p.sample = [](int x, int y, int c) { return unsigned((x * 7 + y * 3 + c * 50) % 256); };
        if (!sharedTables)
            p.moreTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0); };
        return p;
    };
    TiffPage tiledG4 = bilevelTiffPage(monoPattern(64, 48), COMPRESSION_CCITTFAX4);
    tiledG4.tileSize = 16;
    TiffPage grey = jpeg(false, 0, true);
    grey.compression = COMPRESSION_NONE;
    const struct {
        const char* what;
        TiffPage page;
        bool stored;
    } cases[] = {
        {"G4", bilevelTiffPage(monoPattern(64, 48), COMPRESSION_CCITTFAX4), true},
        {"G4, least bit first", bilevelTiffPage(monoPattern(64, 48), COMPRESSION_CCITTFAX4, FILLORDER_LSB2MSB), true},
        {"grey JPEG, tables shared", jpeg(false, 0, true), true},
        {"colour JPEG, tables shared", jpeg(true, 0, true), true},
        {"colour JPEG, tables in the strip", jpeg(true, 0, false), true},
        {"grey JPEG in strips", jpeg(false, 16, true), false},
        {"G4 in tiles", tiledG4, false},
        {"grey, uncompressed", grey, false},
    };
    const QString bill = dir.filePath(QStringLiteral("bill.tif"));
    std::vector<TiffPage> pages;
    for (const auto& c : cases)
        pages.push_back(c.page);
    writeTiff(bill, pages);
    const QString png = dir.filePath(QStringLiteral("picture.tif"));
    ASSERT_TRUE(greyPattern(40, 30).save(png, "PNG"));

    BillReader reader(bill);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        reader.seek(int(i) + 1);
        const std::optional<StoredPage> stored = reader.stored();
        const BillReader::StoredAndKey both = reader.storedAndKey();
        ASSERT_EQ(stored.has_value(), cases[i].stored);
        ASSERT_EQ(both.stored.has_value(), cases[i].stored);
        if (stored) {
            EXPECT_EQ(both.stored->data, stored->data);
            EXPECT_EQ(both.stored->coding, stored->coding);
            EXPECT_EQ(both.stored->bitDepth, stored->bitDepth);
        }
        EXPECT_EQ(both.key.key(), reader.pageKey());
    }
    BillReader picture(png);
    picture.seek(1);
    EXPECT_EQ(picture.storedAndKey().key.key(), picture.pageKey());
}

// What counting a bill refuses, the reader refuses when it opens it; a
// picture saved under a bill's name is a bill of one page.
TEST(BillReader, OpensWhatCountingAcceptsOnly)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.tif"));
    writeFile(junk, "not an image at all");
    EXPECT_THROW(BillReader{junk}, Failure);
    EXPECT_THROW(BillReader{dir.filePath(QStringLiteral("missing.tif"))}, Failure);

    const QString png = dir.filePath(QStringLiteral("picture.tif"));
    ASSERT_TRUE(greyPattern(40, 30).save(png, "PNG"));
    BillReader reader(png);
    EXPECT_EQ(reader.pageCount(), 1);
    reader.seek(1);
    EXPECT_FALSE(reader.stored());
    EXPECT_EQ(reader.decode()->image.size(), QSize(40, 30));
}

// A bill written in one pass is a sound PDF with its pages in order; G4 pages
// stay CCITT and render as scanned.
TEST(PdfBillWriter, OnePassBillIsSoundAndKeepsG4Pages)
{
    QTemporaryDir dir;
    const QString bill = dir.filePath(QStringLiteral("bill.tif"));
    const std::vector<QImage> images = mixedPages(5);
    writeBill(bill, images);
    const QString pdf = dir.filePath(QStringLiteral("bill.pdf"));
    {
        const PdfWriter g4(PdfCompression::Group4, 40, 40);
        const PdfWriter jpeg(PdfCompression::Jpeg, 40, 40);
        PdfBillWriter writer(pdf);
        BillReader reader(bill);
        for (int page = 1; page <= reader.pageCount(); ++page) {
            reader.seek(page);
            const StoredPage stored = *reader.stored();
            writer.add((stored.bitDepth == 1 ? g4 : jpeg).image(stored));
        }
        writer.finish();
    }
    const auto check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    if (!check)
        GTEST_SKIP() << "qpdf is not installed";
    EXPECT_EQ(check->exitCode, 0) << check->output.toStdString();
    const auto list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    if (!list)
        GTEST_SKIP() << "pdfimages is not installed";
    const QStringList rows = QString::fromUtf8(list->output).split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(rows.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QStringList f = rows[i].simplified().split(u' ');
        EXPECT_EQ(f[0].toInt(), i + 1);
        EXPECT_EQ(QSize(f[3].toInt(), f[4].toInt()), images[size_t(i)].size()) << "page " << i + 1;
        EXPECT_EQ(f[8], i % 3 == 0 ? QStringLiteral("ccitt") : QStringLiteral("jpeg")) << "page " << i + 1;
    }
    const QString prefix = dir.filePath(QStringLiteral("render"));
    const auto render = runTool(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-mono"),
                                 QStringLiteral("-f"), QStringLiteral("4"), QStringLiteral("-l"),
                                 QStringLiteral("4"), QStringLiteral("-singlefile"), pdf, prefix});
    if (!render)
        GTEST_SKIP() << "pdftoppm is not installed";
    EXPECT_TRUE(samePixels(QImage(prefix + QStringLiteral(".pbm")), images[3]));
}

// The bill writer's file takes the bill's name only when committed: a writer
// dropped half-way (an error, a crash) leaves the earlier bill and no
// leftover, and a commit replaces it whole.
TEST(BillWriterTest, AnUncommittedBillLeavesTheEarlierFileAndACommitReplacesIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("1001.tif"));
    writeBill(path, mixedPages(2));
    {
        BillWriter writer(path);
        writer.add(*makePage(monoPattern(240, 144), 300, 300));
        writer.add(*makePage(rgbPattern(64, 48), 300, 300));
        EXPECT_EQ(BillReader(path).pageCount(), 2) << "the bill is not touched before the commit";
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("1001.tif")});
    EXPECT_EQ(BillReader(path).pageCount(), 2);

    writeBill(path, mixedPages(5));
    BillReader reader(path);
    ASSERT_EQ(reader.pageCount(), 5);
    reader.seek(2);
    EXPECT_EQ(reader.decode()->image.size(), QSize(120, 91));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// A page added to a bill (its back) goes after the pages it has, which stay
// as stored; until the commit the bill is as it was.
TEST(BillWriterTest, APageAddedToABillFollowsItsPagesOnlyOnceCommitted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("1001.tif"));
    writeBill(path, mixedPages(2));
    std::vector<QByteArray> before;
    for (BillReader reader(path); reader.page() < reader.pageCount();) {
        reader.seek(reader.page() + 1);
        before.push_back(reader.stored()->data);
    }
    BillWriter writer(path, BillWriter::Start::WithBill);
    writer.add(*makePage(rgbPattern(64, 48), 300, 300));
    EXPECT_EQ(writer.pages(), 1);
    EXPECT_EQ(BillReader(path).pageCount(), 2) << "the bill is not touched before the commit";
    writer.commit();
    BillReader reader(path);
    ASSERT_EQ(reader.pageCount(), 3);
    for (int page = 1; page <= 2; ++page) {
        reader.seek(page);
        EXPECT_EQ(reader.stored()->data, before[size_t(page - 1)]) << page;
    }
    reader.seek(3);
    EXPECT_EQ(reader.decode()->image.size(), QSize(64, 48));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("1001.tif")});
}
