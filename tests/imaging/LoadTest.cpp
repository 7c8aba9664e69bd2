/*
 * Checks how billscan reads scanned pages: fixtures with known pixels are written to a temporary
 * directory, read back through load() and pagesOf(), and compared with what went in. The greyAt
 * and rgbAt formulas feed both the written page and the expected image, so the two sides stay in
 * step when a formula changes. Table-driven suites cover TIFF variants, resolution units and
 * unreadable files; single tests cover page choice, retained G4 data, detection by content and
 * damaged input. Both helpers turn a thrown Failure into a plain value, so a test can compare an
 * error code as directly as a pixel.
 */
#include "BillReader.h"
#include "TestImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace billscan;
using namespace billscan::test;

namespace {

constexpr int kW = 67; // odd widths catch row padding mistakes
constexpr int kH = 45;

// Grey level of the reference pattern; fixtures quantise it to their depth.
unsigned greyAt(int x, int y) { return unsigned((x * 255 / (kW - 1) + (y / 8) * 30) % 256); }
// Red ramps across, green down and blue along the diagonal, so swapped channels or axes change the
// picture. Each ramp reaches 255 at its far edge: x = 66, y = 44, and x + y = 110 for blue.
unsigned rgbAt(int x, int y, int c)
{
    return c == 0 ? unsigned(x * 255 / (kW - 1)) : c == 1 ? unsigned(y * 255 / (kH - 1)) : unsigned((x + y) * 255 / (kW + kH - 2));
}

// Builds the 8-bit image a grey fixture of the given depth should decode to. Below 8 bits the
// level is cut to its top bits and stretched back over 0 to 255: at 4 bits, 200 becomes 200 >> 4 =
// 12, then 12 * 255 / 15 = 204.
QImage greyExpected(int bits)
{
    QImage image(kW, kH, QImage::Format_Grayscale8);
    const unsigned max = (1u << bits) - 1;
    // Rows are addressed through scanLine because QImage pads them to four bytes: 67 grey pixels
    // occupy 68 bytes, and 67 RGB pixels 204 rather than 201.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            image.scanLine(y)[x] = uchar(bits >= 8 ? greyAt(x, y) : (greyAt(x, y) >> (8 - bits)) * 255 / max);
    return image;
}

// Without an alpha function the plain RGB pattern results; with one, each channel is blended over
// a white background.
QImage rgbExpected(const std::function<unsigned(int, int)>& alpha = {})
{
    QImage image(kW, kH, QImage::Format_RGB888);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned v = rgbAt(x, y, c);
                if (alpha) {
                    const unsigned a = alpha(x, y);
                    // Adding 127 before dividing by 255 rounds to the nearest level. Alpha 0 gives
                    // 255 (white) and alpha 255 gives v back; v = 100 with a = 51 gives (5100 +
                    // 52020 + 127) / 255 = 224. The test compares exactly, so a decoder that
                    // rounds otherwise can fail by one level.
                    v = (v * a + 255 * (255 - a) + 127) / 255;
                }
                image.scanLine(y)[3 * x + c] = uchar(v);
            }
    return image;
}

// Describes a grey page whose samples are computed on demand from greyAt, in the depth and
// polarity asked for.
TiffPage greyPage(int bits, uint16_t photometric, uint16_t compression)
{
    TiffPage p;
    p.width = kW;
    p.height = kH;
    p.bitsPerSample = uint16_t(bits);
    p.photometric = photometric;
    p.compression = compression;
    // Splits the 45 rows into strips of 16, 16 and 13, so a short last strip is covered as well.
    p.rowsPerStrip = 16;
    // Captures by value, since the function is called after greyPage has returned.
    p.sample = [bits, photometric](int x, int y, int) {
        const unsigned max = (1u << bits) - 1;
        // Multiplying by 257 repeats the byte in both halves of a 16-bit sample (0xAB becomes
        // 0xABAB, 255 becomes 65535), so reducing it to 8 bits gives the original level without
        // loss. Shallower depths keep the top bits, matching greyExpected.
        unsigned v = bits == 16 ? greyAt(x, y) * 257 : greyAt(x, y) >> (8 - std::min(bits, 8));
        // MinIsWhite stores 0 as white, so the value is mirrored in the file and the decoded page
        // must look the same as its MinIsBlack twin.
        return photometric == PHOTOMETRIC_MINISWHITE ? max - v : v;
    };
    return p;
}

// Colour counterpart of greyPage; callers adjust planes, tiles, alpha or photometric on the
// returned page before it is written.
TiffPage rgbPage(uint16_t compression, int bits = 8)
{
    TiffPage p;
    p.width = kW;
    p.height = kH;
    p.bitsPerSample = uint16_t(bits);
    p.samplesPerPixel = 3;
    p.photometric = PHOTOMETRIC_RGB;
    p.compression = compression;
    p.sample = [bits](int x, int y, int c) { return bits == 16 ? rgbAt(x, y, c) * 257 : rgbAt(x, y, c); };
    return p;
}

// Page `page` of a file as the readers give it, or why it cannot be read.
struct Loaded {
    // Set only when error is kImagOk; a failed load leaves it null, so tests check the error
    // before they touch the page.
    PagePtr page;
    int error = kImagOk;
    QString description;
};

// Page numbers start at 1. Only Failure is caught; another exception type escapes and fails the
// running test.
Loaded load(const QString& path, int page = 1)
{
    try {
        return {readBillPage(path, page), kImagOk, QString()};
    } catch (const Failure& e) {
        return {nullptr, e.code(), e.description()};
    }
}

// The pages of a file as the bill reader counts them; 0 and the code in
// *error when it cannot.
int pagesOf(const QString& path, int* error = nullptr)
{
    // *error is written only on failure, so a caller that wants to tell success apart must set it
    // to 0 beforehand.
    try {
        return BillReader(path).pageCount();
    } catch (const Failure& e) {
        if (error)
            *error = e.code();
        return 0;
    }
}

// One row of the decoding table. Fixture and expected image are functions, so the images are built
// inside the running test and not while the table is set up.
struct DecodeCase {
    // Becomes part of the test's name, so it must be unique within its suite and use only letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    std::function<TiffPage()> fixture;
    std::function<QImage()> expected;
    // Depth of the page after loading, not of the file: 4-bit and 16-bit grey both arrive as 8,
    // palette and 16-bit colour as 24.
    int bitDepth;
    // Zero demands identical pixels and is used for the lossless cases.
    double tolerance; // mean absolute difference allowed (lossy codecs)
};

// Parameters print as their names in test listings.
inline void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class TiffDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TiffDecodeTest, DecodesToPageFormat)
{
    const DecodeCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.tif"));
    writeTiff(path, {c.fixture()});

    const Loaded loaded = load(path);
    // ASSERT rather than EXPECT, because the lines after it dereference loaded.page, which is null
    // after an error.
    ASSERT_EQ(loaded.error, 0) << loaded.description.toStdString();
    EXPECT_EQ(loaded.page->bitDepth(), c.bitDepth);
    const QImage expected = c.expected();
    if (c.tolerance == 0)
        EXPECT_TRUE(samePixels(loaded.page->image, expected));
    else
        EXPECT_LT(meanDifference(loaded.page->image, expected), c.tolerance);
}

// Each row varies one or two properties of a base fixture, such as compression, fill order,
// polarity, depth, layout or alpha, while the expected image stays the reference pattern. The JPEG
// rows allow a mean difference, 3.0 for grey and 6.0 for YCbCr, since that codec does not return
// exact values.
INSTANTIATE_TEST_SUITE_P(
    Variants, TiffDecodeTest,
    ::testing::Values(
        DecodeCase{"BilevelG4", [] { return bilevelTiffPage(monoPattern(kW, kH), COMPRESSION_CCITTFAX4); },
                   [] { return monoPattern(kW, kH); }, 1, 0},
        DecodeCase{"BilevelG3LsbFirst",
                   [] { return bilevelTiffPage(monoPattern(kW, kH), COMPRESSION_CCITTFAX3, FILLORDER_LSB2MSB); },
                   [] { return monoPattern(kW, kH); }, 1, 0},
        DecodeCase{"BilevelMinIsBlackPackBits",
                   [] {
                       TiffPage p = bilevelTiffPage(monoPattern(kW, kH), COMPRESSION_PACKBITS);
                       const QImage mono = monoPattern(kW, kH);
                       p.photometric = PHOTOMETRIC_MINISBLACK;
                       // Index 1 of the pattern is written as 0, which MinIsBlack shows as black,
                       // so the inverted file must decode to the same image as the other bilevel
                       // rows. The image is captured by value because sampling happens after this
                       // function returns.
                       p.sample = [mono](int x, int y, int) { return 1u - unsigned(mono.pixelIndex(x, y)); };
                       return p;
                   },
                   [] { return monoPattern(kW, kH); }, 1, 0},
        DecodeCase{"Grey8Lzw", [] { return greyPage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW); },
                   [] { return greyExpected(8); }, 8, 0},
        DecodeCase{"Grey8MinIsWhiteDeflate",
                   [] { return greyPage(8, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE); },
                   [] { return greyExpected(8); }, 8, 0},
        DecodeCase{"Grey4", [] { return greyPage(4, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE); },
                   [] { return greyExpected(4); }, 8, 0},
        DecodeCase{"Grey16", [] { return greyPage(16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE); },
                   [] { return greyExpected(8); }, 8, 0},
        DecodeCase{"GreyJpeg", [] { return greyPage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG); },
                   [] { return greyExpected(8); }, 8, 3.0},
        DecodeCase{"Rgb8", [] { return rgbPage(COMPRESSION_NONE); }, [] { return rgbExpected(); }, 24, 0},
        DecodeCase{"Rgb16Lzw", [] { return rgbPage(COMPRESSION_LZW, 16); }, [] { return rgbExpected(); }, 24, 0},
        DecodeCase{"RgbTiledDeflate",
                   [] {
                       TiffPage p = rgbPage(COMPRESSION_ADOBE_DEFLATE);
                       // Tiles of 32 cover 67 x 45 as three by two. The right column holds only 3
                       // real pixels per row and the bottom row of tiles 13 real lines, so the
                       // padding in edge tiles must not leak into the page.
                       p.tileSize = 32;
                       return p;
                   },
                   [] { return rgbExpected(); }, 24, 0},
        DecodeCase{"RgbSeparatePlanes",
                   [] {
                       TiffPage p = rgbPage(COMPRESSION_PACKBITS);
                       p.planar = PLANARCONFIG_SEPARATE;
                       return p;
                   },
                   [] { return rgbExpected(); }, 24, 0},
        DecodeCase{"RgbaUnassociatedOnWhite",
                   [] {
                       TiffPage p = rgbPage(COMPRESSION_NONE);
                       p.samplesPerPixel = 4;
                       p.extraSamples = {EXTRASAMPLE_UNASSALPHA};
                       // Alpha runs from 0 at the left edge to 255 at the right, leaving the
                       // colours unmultiplied. The expected image below must use the same ramp,
                       // giving pure white on the left and the plain pattern on the right.
                       p.sample = [](int x, int y, int c) { return c == 3 ? unsigned(x * 255 / (kW - 1)) : rgbAt(x, y, c); };
                       return p;
                   },
                   [] { return rgbExpected([](int x, int) { return unsigned(x * 255 / (kW - 1)); }); }, 24, 0},
        DecodeCase{"YCbCrJpegStrips",
                   [] {
                       TiffPage p = rgbPage(COMPRESSION_JPEG);
                       p.photometric = PHOTOMETRIC_YCBCR;
                       // JPEG strips in a TIFF need a height that is a multiple of the coding
                       // block, 16 rows when chroma is halved vertically; only the last strip may
                       // be shorter.
                       p.rowsPerStrip = 16;
                       return p;
                   },
                   [] { return rgbExpected(); }, 24, 6.0},
        DecodeCase{"YCbCrJpegTiles",
                   [] {
                       TiffPage p = rgbPage(COMPRESSION_JPEG);
                       p.photometric = PHOTOMETRIC_YCBCR;
                       p.tileSize = 32;
                       return p;
                   },
                   [] { return rgbExpected(); }, 24, 6.0},
        DecodeCase{"Palette4",
                   [] {
                       TiffPage p;
                       p.width = kW;
                       p.height = kH;
                       p.bitsPerSample = 4;
                       p.photometric = PHOTOMETRIC_PALETTE;
                       // TIFF colour maps hold 16-bit entries, and 4-bit samples need 16 of them.
                       // Entry 5 gets red 5 * 17 * 257 = 21845, green 43690 and blue 65535, which
                       // must come back as the 8-bit colour 85, 170, 255.
                       for (int i = 0; i < 16; ++i) {
                           p.red.push_back(uint16_t(i * 17 * 257));
                           p.green.push_back(uint16_t((15 - i) * 17 * 257));
                           p.blue.push_back(uint16_t(i % 2 ? 65535 : 0));
                       }
                       p.sample = [](int x, int y, int) { return unsigned((x + y) % 16); };
                       return p;
                   },
                   [] {
                       QImage image(kW, kH, QImage::Format_RGB888);
                       for (int y = 0; y < kH; ++y)
                           for (int x = 0; x < kW; ++x) {
                               const int i = (x + y) % 16;
                               image.setPixel(x, y, qRgb(i * 17, (15 - i) * 17, i % 2 ? 255 : 0));
                           }
                       return image;
                   },
                   24, 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Resolution tags to write and the dots per inch expected from them; an empty optional stands for
// a value that is not given.
struct ResolutionCase {
    const char* name;
    std::optional<double> xres, yres;
    uint16_t unit;
    double xdpi, ydpi;
};

// Parameters print as their names in test listings.
inline void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

class TiffResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(TiffResolutionTest, ReadsDotsPerInch)
{
    const ResolutionCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.tif"));
    TiffPage p = greyPage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
    p.xres = c.xres;
    p.yres = c.yres;
    p.resolutionUnit = c.unit;
    writeTiff(path, {p});
    const Loaded loaded = load(path);
    ASSERT_EQ(loaded.error, 0);
    EXPECT_DOUBLE_EQ(loaded.page->xdpi, c.xdpi);
    EXPECT_DOUBLE_EQ(loaded.page->ydpi, c.ydpi);
}

// 118.11 dots per centimetre times 2.54 is 299.9994, so the exact 300 is reached only if the
// reader rounds. Without a real unit the numbers are just an aspect ratio and the default applies,
// and a lone horizontal value serves for both directions.
INSTANTIATE_TEST_SUITE_P(
    Units, TiffResolutionTest,
    ::testing::Values(ResolutionCase{"Inch", 300.0, 150.0, RESUNIT_INCH, 300, 150},
                      ResolutionCase{"Centimetre", 118.11, 118.11, RESUNIT_CENTIMETER, 300, 300},
                      ResolutionCase{"AspectOnly", 1.0, 1.0, RESUNIT_NONE, kDefaultDpi, kDefaultDpi},
                      ResolutionCase{"Missing", std::nullopt, std::nullopt, RESUNIT_INCH, kDefaultDpi, kDefaultDpi},
                      ResolutionCase{"OnlyX", 240.0, std::nullopt, RESUNIT_INCH, 240, 240}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

TEST(TiffLoad, SelectsPageAndRejectsPagesOutOfRange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.tif"));
    std::vector<TiffPage> pages;
    for (int i = 0; i < 3; ++i) {
        TiffPage p = greyPage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
        // Width and resolution both encode the index: page 2 is built with i = 1, so it must load
        // 11 pixels wide at 200 dpi.
        p.width = 10 + i; // page identity
        p.xres = p.yres = 100.0 * (i + 1);
        pages.push_back(p);
    }
    writeTiff(path, pages);

    EXPECT_EQ(pagesOf(path), 3);
    for (int page = 1; page <= 3; ++page) {
        const Loaded loaded = load(path, page);
        ASSERT_EQ(loaded.error, 0);
        EXPECT_EQ(loaded.page->width(), 9 + page);
        EXPECT_EQ(loaded.page->xdpi, 100.0 * page);
    }
    // Zero is out of range because counting starts at 1, and 4 is the first number past the end.
    // The error must come with a description and no page.
    for (int page : {0, 4, -1}) {
        const Loaded loaded = load(path, page);
        EXPECT_EQ(loaded.error, kImagNoSuchPage) << page;
        EXPECT_FALSE(loaded.page);
        EXPECT_FALSE(loaded.description.isEmpty());
    }
}

// Checks that the G4 data stored in a file is handed on byte for byte beside the decoded image,
// and only when the page consists of one G4 strip.
TEST(TiffLoad, KeepsSingleStripG4BytesInScanOrder)
{
    QTemporaryDir dir;
    // 203 pixels fill 25 bytes and 3 bits, so each row ends inside a byte.
    const QImage mono = monoPattern(203, 97);
    for (uint16_t order : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
        const QString path = dir.filePath(QStringLiteral("g4-%1.tif").arg(order));
        writeTiff(path, {bilevelTiffPage(mono, COMPRESSION_CCITTFAX4, order)});
        QByteArray stored = tiffFacts(path)->firstRawStrip;
        // g4Data is expected with the most significant bit first whatever the file uses, so the
        // bits in each stored byte are mirrored before comparing: 0x01 becomes 0x80.
        if (order == FILLORDER_LSB2MSB)
            TIFFReverseBits(reinterpret_cast<uint8_t*>(stored.data()), stored.size());
        const Loaded loaded = load(path);
        ASSERT_EQ(loaded.error, 0);
        EXPECT_EQ(loaded.page->g4Data, stored) << "fill order " << order;
    }

    // Only what a copy can reproduce exactly is kept.
    const QString strips = dir.filePath(QStringLiteral("strips.tif"));
    TiffPage multi = bilevelTiffPage(mono, COMPRESSION_CCITTFAX4);
    // Cuts 97 rows into four strips. Each G4 strip starts afresh against an imaginary white line,
    // so joined strips would not form one valid G4 stream.
    multi.rowsPerStrip = 32;
    const QString g3 = dir.filePath(QStringLiteral("g3.tif"));
    writeTiff(strips, {multi});
    writeTiff(g3, {bilevelTiffPage(mono, COMPRESSION_CCITTFAX3)});
    for (const QString& path : {strips, g3}) {
        const Loaded loaded = load(path);
        ASSERT_EQ(loaded.error, 0);
        EXPECT_TRUE(samePixels(loaded.page->image, mono));
        EXPECT_TRUE(loaded.page->g4Data.isEmpty());
    }
}

// Encodes the image as JPEG in memory, with the resolution stored in it. Works on a copy because
// QImage keeps its density in the image itself and the caller's must stay unchanged.
QByteArray jpegBytes(const QImage& image, int dotsPerInch)
{
    QImage copy = image;
    // Qt takes whole dots per metre, so 150 dpi becomes 5906, slightly more than the exact 5905.5.
    copy.setDotsPerMeterX(qRound(dotsPerInch / 0.0254));
    copy.setDotsPerMeterY(qRound(dotsPerInch / 0.0254));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(copy);
    return data;
}

// Gives four files suffixes that do not match their contents; depth, resolution and pixels then
// show that the right decoder ran.
TEST(Sniffing, ChoosesDecoderByContentNotName)
{
    QTemporaryDir dir;
    const QString fsTiff = dir.filePath(QStringLiteral("bill.fs"));
    writeTiff(fsTiff, {bilevelTiffPage(monoPattern(80, 40), COMPRESSION_CCITTFAX4)});
    const QString jpegAsTif = dir.filePath(QStringLiteral("bill.tif"));
    writeFile(jpegAsTif, jpegBytes(rgbPattern(64, 48), 150));
    const QString pngAsJpg = dir.filePath(QStringLiteral("bill.jpg"));
    {
        QImage png = greyPattern(30, 20);
        // PNG also stores whole dots per metre: 240 dpi becomes 9449, which converts back to
        // 240.0046. The exact comparison with 240 below therefore relies on rounding in the
        // reader.
        png.setDotsPerMeterX(qRound(240 / 0.0254));
        png.setDotsPerMeterY(qRound(240 / 0.0254));
        // The format is named explicitly because QImage would otherwise choose it from the .jpg
        // suffix and write a real JPEG.
        png.save(pngAsJpg, "png");
    }
    const QString bmp = dir.filePath(QStringLiteral("bill.dat"));
    rgbPattern(31, 17).save(bmp, "bmp");

    Loaded loaded = load(fsTiff);
    ASSERT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.page->bitDepth(), 1);
    EXPECT_EQ(loaded.page->xdpi, 300);

    loaded = load(jpegAsTif);
    ASSERT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.page->bitDepth(), 24);
    EXPECT_EQ(loaded.page->xdpi, 150);
    EXPECT_LT(meanDifference(loaded.page->image, rgbPattern(64, 48)), 4.0);
    EXPECT_EQ(pagesOf(jpegAsTif), 1);

    loaded = load(pngAsJpg);
    ASSERT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.page->bitDepth(), 8);
    EXPECT_EQ(loaded.page->xdpi, 240);
    EXPECT_TRUE(samePixels(loaded.page->image, greyPattern(30, 20)));

    loaded = load(bmp);
    ASSERT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.page->bitDepth(), 24);
    EXPECT_TRUE(samePixels(loaded.page->image, rgbPattern(31, 17)));
}

TEST(Sniffing, JpegWithoutDensityGetsDefaultResolution)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.jpg"));
    // Density unit 0 (aspect ratio only): what many cameras and tools write.
    QByteArray data = jpegBytes(greyPattern(20, 20), 300);
    const qsizetype jfif = data.indexOf("JFIF");
    // indexOf gives -1 when the marker is absent; stopping here keeps the patch below from hitting
    // an unrelated byte.
    ASSERT_GT(jfif, 0);
    // In the JFIF header the identifier takes five bytes with its zero and the version two, so the
    // unit sits at offset 7. The density numbers stay in the file but no longer mean dots per
    // inch.
    data[jfif + 7] = 0;
    writeFile(path, data);
    const Loaded loaded = load(path);
    ASSERT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.page->xdpi, kDefaultDpi);
    EXPECT_EQ(loaded.page->ydpi, kDefaultDpi);
}

struct BadFileCase {
    const char* name;
    std::function<QByteArray()> content; // empty function: no file at all
    int error;
};

// Parameters print as their names in test listings.
inline void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class BadFileTest : public ::testing::TestWithParam<BadFileCase> {};

// Returns the bytes of a well-formed TIFF for tests to damage. G4 codes only one-bit images, so it
// gets the bilevel pattern and other codecs the colour one. The temporary directory vanishes on
// return, after the bytes have been read.
QByteArray validTiff(uint16_t compression)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.tif"));
    writeTiff(path, {compression == COMPRESSION_CCITTFAX4
                         ? bilevelTiffPage(monoPattern(300, 200), compression)
                         : rgbPage(compression)});
    return readFile(path);
}

TEST_P(BadFileTest, FailsCleanlyWithoutOutput)
{
    const BadFileCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.tif"));
    if (c.content)
        writeFile(path, c.content());

    // Must exist before the first read, so that messages printed by the decoding libraries are
    // caught; the last check demands that nothing reached stderr.
    StderrCapture capture;
    int pageCountError = 0;
    const int pages = pagesOf(path, &pageCountError);
    const Loaded loaded = load(path);
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_FALSE(loaded.page);
    EXPECT_FALSE(loaded.description.isEmpty());
    if (c.error != kImagCorrupt) { // some damage is only found when decoding pixels
        EXPECT_EQ(pages, 0);
        EXPECT_NE(pageCountError, 0);
    }
    EXPECT_EQ(capture.text(), QByteArray());
}

// Separates kinds of failure: an absent file is not found, plain text is an unknown format, while
// an empty file counts as corrupt although it has no signature either. For the halved JPEG,
// libjpeg itself only warns and fills in the missing rows, so the reader has to turn that into an
// error.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFileCase{"Missing", {}, kImagFileNotFound},
        BadFileCase{"Empty", [] { return QByteArray(); }, kImagCorrupt},
        BadFileCase{"Text", [] { return QByteArray("Bill 4711\nTotal 12.00\n"); }, kImagUnknownFormat},
        BadFileCase{"TiffHeaderThenGarbage",
                    [] {
                        // The length is given because the literal contains a zero byte, which
                        // would otherwise end it after three. These four bytes are the
                        // little-endian TIFF signature, so the file is taken for a TIFF and fails
                        // later, on the random bytes.
                        QByteArray data("II*\0", 4);
                        // A fixed seed makes the same garbage on every run.
                        std::mt19937 random(7);
                        for (int i = 0; i < 4000; ++i)
                            data += char(random());
                        return data;
                    },
                    kImagCorrupt},
        BadFileCase{"TiffCutInHalf", [] { return validTiff(COMPRESSION_LZW).left(validTiff(COMPRESSION_LZW).size() / 2); },
                    kImagCorrupt},
        BadFileCase{"JpegCutInHalf", [] { const QByteArray j = jpegBytes(rgbPattern(200, 150), 200); return j.left(j.size() / 2); },
                    kImagCorrupt}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// A bill written page by page and cut off while the second page was being
// written still shows its first page; the second is reported, not invented.
TEST(TiffLoad, TruncatedSecondPage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.tif"));
    writeTiff(path, {rgbPage(COMPRESSION_NONE), rgbPage(COMPRESSION_NONE)});
    const QByteArray whole = readFile(path);
    // Uncompressed, each page holds 67 * 45 * 3 = 9045 bytes of samples, so three quarters of the
    // file ends roughly halfway through the second page. With compression or unequal pages this
    // fraction might cut elsewhere.
    writeFile(path, whole.left(whole.size() * 3 / 4));

    EXPECT_EQ(load(path).error, 0);
    const Loaded second = load(path, 2);
    EXPECT_NE(second.error, 0);
    EXPECT_FALSE(second.page);
}

// Every prefix and many single-byte corruptions of real files: never a crash
// or hang, and a result that is either a page or an error.
TEST(TiffLoad, SurvivesDamagedFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.tif"));
    // One seeded generator serves all files in turn, so a failure repeats exactly; changing the
    // loop counts or the order of codecs shifts every later corruption.
    std::mt19937 random(42);
    StderrCapture capture;
    for (uint16_t compression : {COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_JPEG, COMPRESSION_ADOBE_DEFLATE}) {
        const QByteArray original = validTiff(compression);
        for (int i = 0; i < 60; ++i) {
            QByteArray data = original;
            // The first 20 rounds cut the file at steps of 5 percent, from empty (i = 0) to 95
            // percent (i = 19). The other 40 keep the length and overwrite up to four bytes at
            // random places.
            if (i < 20) {
                data.truncate(qsizetype(original.size()) * i / 20);
            } else {
                for (int k = 0; k < 4; ++k)
                    data[qsizetype(random() % uint32_t(data.size()))] = char(random());
            }
            writeFile(path, data);
            const Loaded loaded = load(path);
            // Damage may go unnoticed by the decoder, so success is allowed; what must hold is
            // that a page comes exactly when there is no error.
            EXPECT_EQ(loaded.page != nullptr, loaded.error == 0);
            // The count is ignored, since either outcome is acceptable; the call only has to
            // return.
            pagesOf(path);
        }
    }
    EXPECT_EQ(capture.text(), QByteArray());
}

// A file that is not there says so; the next load is whole, whatever failed
// before it.
TEST(TiffLoad, AMissingFileIsNotFoundAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ok.tif"));
    writeTiff(path, {greyPage(8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)});
    // The failing loads come first on purpose, so that an error or description carried over from
    // them would show up in the good load that follows. An empty path counts as not found too.
    EXPECT_EQ(load(dir.filePath(QStringLiteral("absent.tif"))).error, kImagFileNotFound);
    EXPECT_EQ(load(QString()).error, kImagFileNotFound);
    const Loaded loaded = load(path);
    EXPECT_EQ(loaded.error, 0);
    EXPECT_TRUE(loaded.description.isEmpty());
    ASSERT_TRUE(loaded.page);
    EXPECT_EQ(loaded.page->bitDepth(), 8);
}

} // namespace
