/*
 * Saves generated pages through an ImageControl into a temporary folder and checks what reached
 * the disk. Stored tags are read with libtiff through tiffFacts, while pixels and resolution are
 * read by a second ImageControl, so nothing still held by the saving control can make a check
 * pass. The tests cover single pages in each compression, reuse of scanned G4 data, appending, and
 * failed saves. In the failure tests an error must show both as a thrown ImagingError and in
 * imagError().
 */
#include "ImageControl.h"
#include "TestImages.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace billscan;
using namespace billscan::test;

namespace {

enum class Kind { Bilevel, Grey, Colour };

// The default width of 203 is no multiple of 8 (25 * 8 + 3), so rows of a 1-bit page end in a
// partly used byte.
QImage patternOf(Kind kind, int w = 203, int h = 97)
{
    return kind == Kind::Bilevel ? monoPattern(w, h) : kind == Kind::Grey ? greyPattern(w, h) : rgbPattern(w, h);
}

struct RoundTrip {
    const char* name;
    Kind kind;
    // What is asked for; tag below is what the file must hold, and the two differ where the
    // compression does not suit the kind of page.
    TiffCompression compression;
    uint16_t tag;         // compression stored in the file
    uint16_t photometric; // as stored
    // 1 is no prediction, 2 horizontal differencing.
    uint16_t predictor;
    // False leaves the strip count unchecked; it does not demand several strips.
    bool oneStrip;
    // Otherwise the mean sample difference, on the 0 to 255 scale, must stay below this.
    double tolerance;     // 0: lossless
};

// GoogleTest finds this by argument-dependent lookup and shows the name in messages instead of the
// raw bytes of the struct.
inline void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }


class TiffRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TiffRoundTrip, KeepsPixelsAndResolution)
{
    const RoundTrip& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.tif"));
    const QImage image = patternOf(c.kind);
    ImageControl writer;
    // The two resolutions differ so that swapped axes would show.
    writer.setDib(makePage(image, 300, 150));
    writer.setSavePath(path);
    writer.setSaveFormat(SaveFormat::Tiff);
    writer.setTiffCompression(c.compression);
    writer.save();
    EXPECT_EQ(writer.imagError(), 0);

    const auto facts = tiffFacts(path);
    // Must stop the test here, as facts is dereferenced from now on.
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->compression, c.tag);
    EXPECT_EQ(facts->photometric, c.photometric);
    EXPECT_EQ(facts->predictor, c.predictor);
    if (c.oneStrip) {
        EXPECT_EQ(facts->strips, 1u);
    }
    EXPECT_EQ(facts->resolutionUnit, RESUNIT_INCH);

    ImageControl reader;
    reader.setSourceFile(path);
    ASSERT_EQ(reader.imagError(), 0) << reader.errorDescription().toStdString();
    EXPECT_EQ(reader.bitDepth(), writer.bitDepth());
    EXPECT_EQ(reader.resolution(), 300);
    EXPECT_EQ(reader.resolutionY(), 150);
    if (c.tolerance == 0)
        EXPECT_TRUE(samePixels(reader.dib()->image, image));
    else
        EXPECT_LT(meanDifference(reader.dib()->image, image), c.tolerance);
}

// Group 4 codes only 1-bit pages, so a grey page asked for as Group4 is expected as JPEG, and a
// bilevel page asked for as Jpeg as Group 4. Only the JPEG rows have a tolerance; the others must
// match exactly.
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
    // 1001 pixels fill 125 bytes and one bit, so padding at the row ends is exercised too.
    const QImage mono = monoPattern(1001, 707);
    const QString source = dir.filePath(QStringLiteral("scan.tif"));
    writeTiff(source, {bilevelTiffPage(mono, COMPRESSION_CCITTFAX4, FILLORDER_LSB2MSB)});

    ImageControl control;
    control.setSourceFile(source);
    ASSERT_EQ(control.imagError(), 0);
    // Kept before the rotation below, which must empty g4Data in the control.
    const QByteArray g4 = control.dib()->g4Data;
    ASSERT_FALSE(g4.isEmpty());

    const QString copy = dir.filePath(QStringLiteral("copy.tif"));
    control.setSavePath(copy);
    control.setTiffCompression(TiffCompression::Group4);
    control.save();
    const auto facts = tiffFacts(copy);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->strips, 1u);
    EXPECT_EQ(facts->firstRawStrip, g4);

    // A half turn keeps width and height, so stale data would still fit the page; only the pixels
    // tell. It equals mirroring both ways: pixel (0, 0) moves to (1000, 706).
    control.rotate(180);
    EXPECT_TRUE(control.dib()->g4Data.isEmpty());
    // Saves to the same path again, so the reader finds the turned page only if the first copy was
    // replaced.
    control.save();
    ImageControl reader;
    reader.setSourceFile(copy);
    ASSERT_EQ(reader.imagError(), 0);
    EXPECT_TRUE(samePixels(reader.dib()->image, mono.mirrored(true, true)));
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
    ImageControl control;
    control.setSavePath(path);
    control.setAppendOnSave(true); // the file does not exist yet: created
    int n = 0;
    for (const Step& step : steps) {
        // Width and resolution grow with n, so each page can be told apart: page 1 is 120 wide at
        // 200 dpi, page 4 is 123 wide at 203 dpi. The checks below use 119 + page and 199 + page.
        control.setDib(makePage(patternOf(step.kind, 120 + n, 80), 200 + n, 200 + n));
        control.setTiffCompression(step.compression);
        control.save();
        ++n;
        EXPECT_EQ(control.filePageCount(path), n);
    }

    for (int page = 1; page <= n; ++page) {
        const Step& step = steps[page - 1];
        EXPECT_EQ(tiffFacts(path, page)->compression, step.tag) << page;
        ImageControl reader;
        // Set before the source file, so that the wanted page is already chosen when the file is
        // given.
        reader.setPageNumber(page);
        reader.setSourceFile(path);
        ASSERT_EQ(reader.imagError(), 0) << page;
        EXPECT_EQ(reader.imageWidth(), 119 + page);
        EXPECT_EQ(reader.resolution(), 199 + page);
        // One bound serves all four pages; it is there for the JPEG page.
        EXPECT_LT(meanDifference(reader.dib()->image, patternOf(step.kind, 119 + page, 80)), 4.0);
    }

    // The control still holds the last page; without appending, that single page takes the place
    // of all four.
    control.setAppendOnSave(false);
    control.save();
    EXPECT_EQ(control.filePageCount(path), 1);
}

TEST(TiffSave, AppendToSomethingElseLeavesItAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.tif"));
    const QByteArray text("not an image at all, just some text that is long enough");
    writeFile(path, text);
    ImageControl control;
    control.setDib(makePage(monoPattern(50, 50), 200, 200));
    control.setSavePath(path);
    control.setAppendOnSave(true);
    // An append has to fail rather than overwrite a file it cannot extend; the bytes are compared
    // at the end.
    EXPECT_THROW(control.save(), ImagingError);
    EXPECT_NE(control.imagError(), 0);
    EXPECT_FALSE(control.errorDescription().isEmpty());
    EXPECT_EQ(readFile(path), text);
}

TEST(Save, FailuresThrowAndSetImagError)
{
    QTemporaryDir dir;
    ImageControl control;
    control.setSavePath(dir.filePath(QStringLiteral("x.tif")));
    try {
        control.save();
        // FAIL() records the failure and returns from the test, so it does not end up in the catch
        // block.
        FAIL() << "saving nothing succeeded";
    } catch (const ImagingError& e) {
        EXPECT_EQ(e.code(), kImagNoImage);
        EXPECT_EQ(control.imagError(), kImagNoImage);
    }

    control.setDib(makePage(greyPattern(20, 20), 200, 200));
    // Each format must report a missing folder with the same code; the folder is not created on
    // the way.
    for (SaveFormat format : {SaveFormat::Tiff, SaveFormat::Jpeg, SaveFormat::Pdf}) {
        control.setSaveFormat(format);
        control.setSavePath(dir.filePath(QStringLiteral("no/such/folder/x")));
        try {
            control.save();
            FAIL() << "saving into a missing folder succeeded";
        } catch (const ImagingError& e) {
            EXPECT_EQ(e.code(), kImagWriteFailed);
            EXPECT_EQ(control.imagError(), kImagWriteFailed);
        }
    }
    // The same control is used again, so this save must also clear the code and text left by the
    // failures above.
    control.setSavePath(dir.filePath(QStringLiteral("fine.tif")));
    control.setSaveFormat(SaveFormat::Tiff);
    control.save();
    EXPECT_EQ(control.imagError(), 0);
    EXPECT_TRUE(control.errorDescription().isEmpty());
}

} // namespace
