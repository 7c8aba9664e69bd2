/*
 * Writes scanned pages as TIFF bill files in a temporary folder and checks what comes back. Each
 * page goes through writePage, then is looked at from two sides: tiffFacts gives the tags as
 * stored, and readBillPage gives the decoded pixels and resolution. One parameterised test covers
 * the pairs of page kind and compression; the others cover reuse of a scanned strip, appending,
 * and writes that must fail. The failing cases also check the error raised, and the append to a
 * text file checks that the folder is left as it was.
 */
#include "BillReader.h"
#include "BillWriter.h"
#include "JpegEncoder.h"
#include "PageOps.h"
#include "PdfWriter.h"
#include "TempFiles.h"
#include "TestImages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace billscan;
using namespace billscan::test;

namespace {

enum class Kind { Bilevel, Grey, Colour };

// The default size fits no byte or block boundary: a bilevel row of 203 pixels takes 26 bytes with
// 5 bits spare, and 97 rows leave one over after six blocks of 16. Padding mistakes at the right
// and bottom edges therefore reach the comparison.
QImage patternOf(Kind kind, int w = 203, int h = 97)
{
    return kind == Kind::Bilevel ? monoPattern(w, h) : kind == Kind::Grey ? greyPattern(w, h) : rgbPattern(w, h);
}

// One row of the round trip table. The compression asked for and the tag stored are separate
// fields because they can differ: a grey page asked for as Group4 is expected to be stored as
// JPEG, and a bilevel page asked for as Jpeg as Group 4.
struct RoundTrip {
    const char* name;
    Kind kind;
    TiffCompression compression;
    uint16_t tag;         // compression stored in the file
    uint16_t photometric; // as stored
    // 2 is TIFF's horizontal differencing, expected here for grey and colour Deflate; 1 means no
    // prediction.
    uint16_t predictor;
    // False leaves the strip count unchecked; it doesn't demand several strips.
    bool oneStrip;
    double tolerance;     // 0: lossless
};

// GoogleTest finds this by argument type and prints the case's name in place of a dump of the
// struct's bytes.
inline void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// The quality the scanner path's grey and colour pages are written at.
const int kQuality = jpegQualityFromFactor(24);

// page as the bill file at path, a new one or (with WithBill) the bill's
// next page.
void writePage(const QString& path, const Page& page, TiffCompression compression,
               BillWriter::Start start = BillWriter::Start::Empty)
{
    BillWriter writer(path, start);
    writer.add(page, compression, kQuality);
    // An exception from add leaves the function before this, so a page that failed to be added is
    // never committed.
    writer.commit();
}


class TiffRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TiffRoundTrip, KeepsPixelsAndResolution)
{
    const RoundTrip& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.tif"));
    const QImage image = patternOf(c.kind);
    // The two resolutions differ so that swapped axes would show when they are read back.
    const PagePtr page = makePage(image, 300, 150);
    writePage(path, *page, c.compression);

    const auto facts = tiffFacts(path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->compression, c.tag);
    EXPECT_EQ(facts->photometric, c.photometric);
    EXPECT_EQ(facts->predictor, c.predictor);
    if (c.oneStrip) {
        EXPECT_EQ(facts->strips, 1u);
    }
    EXPECT_EQ(facts->resolutionUnit, RESUNIT_INCH);

    const PagePtr read = readBillPage(path, 1);
    EXPECT_EQ(read->bitDepth(), page->bitDepth());
    EXPECT_EQ(read->xdpi, 300);
    EXPECT_EQ(read->ydpi, 150);
    // Lossless cases need their own branch: the other test is a strict less-than, so even a
    // perfect page, with difference 0, would fail against a tolerance of 0.
    if (c.tolerance == 0)
        EXPECT_TRUE(samePixels(read->image, image));
    else
        EXPECT_LT(meanDifference(read->image, image), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, TiffRoundTrip,
    ::testing::Values(
        RoundTrip{"BilevelGroup4", Kind::Bilevel, TiffCompression::Group4, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, true, 0},
        RoundTrip{"BilevelJpegIsGroup4", Kind::Bilevel, TiffCompression::Jpeg, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, true, 0},
        RoundTrip{"BilevelDeflate", Kind::Bilevel, TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISWHITE, 1, false, 0},
        RoundTrip{"GreyJpeg", Kind::Grey, TiffCompression::Jpeg, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, true, 3.0},
        RoundTrip{"GreyGroup4IsJpeg", Kind::Grey, TiffCompression::Group4, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, true, 3.0},
        RoundTrip{"GreyDeflate", Kind::Grey, TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 2, false, 0},
        RoundTrip{"ColourJpeg", Kind::Colour, TiffCompression::Jpeg, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 1, true, 4.0},
        RoundTrip{"ColourDeflate", Kind::Colour, TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 2, false, 0}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// A scanned G4 page goes out with the very bytes it came in with, whatever
// bit order the scanner used; once the pixels change it is encoded afresh.
TEST(TiffSave, CopiesScannedG4StripUntilPixelsChange)
{
    QTemporaryDir dir;
    const QImage mono = monoPattern(1001, 707);
    const QString source = dir.filePath(QStringLiteral("scan.tif"));
    writeTiff(source, {bilevelTiffPage(mono, COMPRESSION_CCITTFAX4, FILLORDER_LSB2MSB)});

    const PagePtr scanned = readBillPage(source, 1);
    const QByteArray g4 = scanned->g4Data;
    // Without kept strip data the comparison below would say nothing about copying, so the test
    // stops here.
    ASSERT_FALSE(g4.isEmpty());

    const QString copy = dir.filePath(QStringLiteral("copy.tif"));
    writePage(copy, *scanned, TiffCompression::Group4);
    const auto facts = tiffFacts(copy);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->strips, 1u);
    EXPECT_EQ(facts->firstRawStrip, g4);

    // The strip still describes the unturned pixels, so the turned page must not carry it;
    // otherwise the next write could store the page the old way up.
    const PagePtr turned = rotatedPage(*scanned, 180);
    EXPECT_TRUE(turned->g4Data.isEmpty());
    writePage(copy, *turned, TiffCompression::Group4);
    // Mirroring in both directions equals a turn by 180 degrees, which gives an expected image
    // made without rotatedPage.
    EXPECT_TRUE(samePixels(readBillPage(copy, 1)->image, mono.mirrored(true, true)));
}

TEST(TiffSave, AppendAddsPagesWithTheirOwnCompression)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bill.tif"));
    struct Step {
        Kind kind;
        TiffCompression compression;
        uint16_t tag;
    };
    const Step steps[] = {{Kind::Bilevel, TiffCompression::Group4, COMPRESSION_CCITTFAX4},
                          {Kind::Grey, TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE},
                          {Kind::Colour, TiffCompression::Jpeg, COMPRESSION_JPEG},
                          {Kind::Bilevel, TiffCompression::Group4, COMPRESSION_CCITTFAX4}};
    // Counts from 0 while writing, whereas pages are read from 1. Width and resolution grow with
    // it to tell the pages apart: the third is written with n = 2, so 122 wide at 202 dpi, and
    // read back as page 3, where 119 + 3 and 199 + 3 give the same values.
    int n = 0;
    for (const Step& step : steps) {
        // The first page starts the file; each later one is added to it.
        writePage(path, *makePage(patternOf(step.kind, 120 + n, 80), 200 + n, 200 + n), step.compression,
                  n == 0 ? BillWriter::Start::Empty : BillWriter::Start::WithBill);
        ++n;
        EXPECT_EQ(BillReader(path).pageCount(), n);
    }

    for (int page = 1; page <= n; ++page) {
        const Step& step = steps[page - 1];
        EXPECT_EQ(tiffFacts(path, page)->compression, step.tag) << page;
        const PagePtr read = readBillPage(path, page);
        EXPECT_EQ(read->width(), 119 + page);
        EXPECT_EQ(read->xdpi, 199 + page);
        // One limit serves all the steps: it is the colour JPEG tolerance of the round trip table,
        // and the lossless pages fall well within it.
        EXPECT_LT(meanDifference(read->image, patternOf(step.kind, 119 + page, 80)), 4.0);
    }

    // A bill written anew holds its new page alone.
    writePage(path, *makePage(patternOf(Kind::Grey, 50, 40), 200, 200), TiffCompression::Jpeg);
    EXPECT_EQ(BillReader(path).pageCount(), 1);
}

TEST(TiffSave, AppendToSomethingElseLeavesItAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.tif"));
    const QByteArray text("not an image at all, just some text that is long enough");
    writeFile(path, text);
    try {
        writePage(path, *makePage(monoPattern(50, 50), 200, 200), TiffCompression::Group4, BillWriter::Start::WithBill);
        FAIL() << "a page was added to a text";
    } catch (const Failure& e) {
        EXPECT_NE(e.code(), 0);
        EXPECT_FALSE(e.description().isEmpty());
    }
    EXPECT_EQ(readFile(path), text);
    // Hidden files are listed too, so a temporary file left behind by the failed append would fail
    // this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.tif")});
}

// A file that cannot be made fails as a write, whatever the page's format.
TEST(Save, AFileThatCannotBeMadeIsAFailedWrite)
{
    QTemporaryDir dir;
    const PagePtr page = makePage(greyPattern(20, 20), 200, 200);
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/x"));
    // Each entry reaches the missing folder by its own writer: TIFF through BillWriter, JPEG and
    // PDF through WriteThroughTemp. The lambdas capture by reference, so they must run while the
    // locals above are alive.
    const std::function<void()> writes[] = {
        [&] { writePage(missing, *page, TiffCompression::Jpeg); },
        [&] { WriteThroughTemp(missing, [&](const QString& file) { writeJpegFile(file, *page, 24, 24); }); },
        [&] {
            WriteThroughTemp(missing, [&](const QString& file) {
                PdfWriter(PdfCompression::Jpeg, 24, 24).write(file, *page, false);
            });
        },
    };
    for (const auto& write : writes) {
        try {
            asImageWrite(missing, write);
            FAIL() << "saving into a missing folder succeeded";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagWriteFailed);
            EXPECT_FALSE(e.description().isEmpty());
        }
    }
    const QString fine = dir.filePath(QStringLiteral("fine.tif"));
    // The same wrapper around a write that can succeed, to show that it lets the file through and
    // doesn't fail every call.
    asImageWrite(fine, [&] { writePage(fine, *page, TiffCompression::Jpeg); });
    EXPECT_EQ(BillReader(fine).pageCount(), 1);
}

} // namespace
