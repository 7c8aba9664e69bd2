#include "ImagingError.h"
#include "PageOps.h"
#include "Raster.h"
#include "TestImages.h"
#include "TiffReader.h"
#include "TiffRotate.h"

#include "TestFolder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

using namespace billscan;
using namespace billscan::test;

namespace {

// A busy pattern: JPEG coding of it rounds in many places, so that a turn
// done on pixels and one done on coefficients would differ if mixed up.
unsigned texture(int x, int y, int c)
{
    return unsigned((x * 7 + y * 13 + c * 50 + ((x * y) % 17) * 9 + ((x + 2 * y) % 5) * 20) & 0xFF);
}

TiffPage colourJpeg(int width, int height, uint16_t subsampling = 2)
{
    TiffPage p;
    p.width = width;
    p.height = height;
    p.samplesPerPixel = 3;
    p.photometric = PHOTOMETRIC_YCBCR;
    p.compression = COMPRESSION_JPEG;
    p.xres = 300;
    p.yres = 150;
    p.sample = texture;
    p.moreTags = [subsampling](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling); };
    return p;
}

TiffPage bilevelG4(int width, int height, uint16_t fillOrder = FILLORDER_MSB2LSB)
{
    TiffPage p = bilevelTiffPage(monoPattern(width, height), COMPRESSION_CCITTFAX4, fillOrder);
    p.yres = 150;
    return p;
}

TiffPage greyPage(uint16_t compression, uint16_t bits)
{
    TiffPage p;
    p.width = 53;
    p.height = 31;
    p.bitsPerSample = bits;
    p.compression = compression;
    p.xres = 300;
    p.yres = 150;
    const unsigned top = (1u << bits) - 1;
    p.sample = [top](int x, int y, int) { return unsigned(x * 37 + y * 101) % (top + 1); };
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        p.moreTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
    return p;
}

TiffPage palettePage()
{
    TiffPage p;
    p.width = 45;
    p.height = 27;
    p.bitsPerSample = 4;
    p.photometric = PHOTOMETRIC_PALETTE;
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    p.xres = 300;
    p.yres = 150;
    for (int i = 0; i < 16; ++i) {
        p.red.push_back(uint16_t(i * 4000));
        p.green.push_back(uint16_t(65535 - i * 4000));
        p.blue.push_back(uint16_t((i * 7 % 16) * 4000));
    }
    p.sample = [](int x, int y, int) { return unsigned(x / 3 + y * 5) % 16; };
    return p;
}

TiffPage rgbTiles()
{
    TiffPage p;
    p.width = 50;
    p.height = 37;
    p.samplesPerPixel = 3;
    p.photometric = PHOTOMETRIC_RGB;
    p.compression = COMPRESSION_LZW;
    p.planar = PLANARCONFIG_SEPARATE;
    p.tileSize = 16;
    p.xres = 300;
    p.yres = 150;
    p.sample = texture;
    return p;
}

TiffFacts layoutOf(const QString& path, int page = 1)
{
    return tiffFacts(path, page).value_or(TiffFacts{});
}

QImage pixels(const QString& path, int page = 1)
{
    return readTiffPage(path, page)->image;
}

struct TurnCase {
    const char* name;
    std::function<TiffPage()> page;
    uint16_t afterLeft;    // compression after one turn left
    uint16_t afterRight;   // ... and one turn right
    // Largest sample difference between the page turned once and the
    // decoded page turned: 0 where pixels are turned, a few levels where
    // JPEG coefficients are.
    int turnedTolerance;
    // ... and between the page turned back and the page as it was.
    int backTolerance;
};

void PrintTo(const TurnCase& c, std::ostream* os)
{
    *os << c.name;
}

class TiffTurn : public ::testing::TestWithParam<TurnCase> {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("bill.tif"));
    QString copy = dir.filePath(QStringLiteral("original.tif"));
};

TEST_P(TiffTurn, TurnsLosslesslyAndTurnsBack)
{
    const TurnCase& c = GetParam();
    const std::vector<TiffPage> fixture{c.page()};
    writeTiff(path, fixture);
    writeTiff(copy, fixture);
    const QImage original = pixels(path);
    const TiffFacts before = layoutOf(path);

    for (const int turn : {1, -1}) {
        SCOPED_TRACE(turn == 1 ? "left" : "right");
        writeTiff(path, fixture);
        rotateTiffPage(path, 1, turn);
        const TiffFacts after = layoutOf(path);
        EXPECT_EQ(after.width, before.height);
        EXPECT_EQ(after.height, before.width);
        EXPECT_EQ(after.xres, before.yres);
        EXPECT_EQ(after.yres, before.xres);
        EXPECT_EQ(after.compression, turn == 1 ? c.afterLeft : c.afterRight);
        if (after.compression == before.compression) {
            EXPECT_EQ(after.photometric, before.photometric);
            EXPECT_EQ(after.bitsPerSample, before.bitsPerSample);
            EXPECT_EQ(after.samplesPerPixel, before.samplesPerPixel);
        }
        EXPECT_LE(largestDifference(pixels(path), rotatedPage(*makePage(original, 300, 150), 90 * turn)->image),
                  c.turnedTolerance);
    }

    const std::vector<std::vector<int>> roundTrips = {{1, -1}, {-1, 1}, {1, 1, 1, 1}, {-1, -1, -1, -1}, {1, 1, -1, -1}};
    for (const auto& turns : roundTrips) {
        SCOPED_TRACE(::testing::PrintToString(turns));
        writeTiff(path, fixture);
        for (int t : turns)
            rotateTiffPage(path, 1, t);
        EXPECT_EQ(layoutOf(path).width, before.width);
        EXPECT_LE(largestDifference(pixels(path), original), c.backTolerance);
        if (c.backTolerance == 0) {
            EXPECT_TRUE(samePixels(pixels(path), original));
        }
        // Where the coding is as it was, the samples are too, at full depth
        // (tiffcmp reads no subsampled JPEG; its pixels were compared above).
        if (layoutOf(path).compression == before.compression && before.compression != COMPRESSION_JPEG) {
            const auto compared = runTool(QStringLiteral("tiffcmp"), {copy, path});
            ASSERT_TRUE(compared);
            EXPECT_EQ(compared->exitCode, 0) << compared->output.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TiffTurn,
    ::testing::Values(
        TurnCase{"BilevelG4", [] { return bilevelG4(203, 97); }, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4, 0, 0},
        TurnCase{"BilevelG4LeastBitFirst", [] { return bilevelG4(70, 41, FILLORDER_LSB2MSB); }, COMPRESSION_CCITTFAX4,
                 COMPRESSION_CCITTFAX4, 0, 0},
        // 64 x 48 in 16 x 16 MCUs: every turn on the coefficients.
        TurnCase{"ColourJpegWholeMcus", [] { return colourJpeg(64, 48); }, COMPRESSION_JPEG, COMPRESSION_JPEG, 3, 0},
        // 64 x 40, as an upright A4 page at 300 dpi: left exact, right on pixels.
        TurnCase{"ColourJpegPartialMcuRow", [] { return colourJpeg(64, 40); }, COMPRESSION_JPEG,
                 COMPRESSION_ADOBE_DEFLATE, 3, 0},
        // 60 x 42, as A4 at 200 dpi: neither way exact.
        TurnCase{"ColourJpegPartialBoth", [] { return colourJpeg(60, 42); }, COMPRESSION_ADOBE_DEFLATE,
                 COMPRESSION_ADOBE_DEFLATE, 0, 0},
        // 40 x 64, the upright page above lying on its side: its pixels are
        // taken upright, so turning back may leave the few levels of
        // difference between a coefficient turn and a pixel turn.
        TurnCase{"ColourJpegPartialMcuColumn", [] { return colourJpeg(40, 64); }, COMPRESSION_ADOBE_DEFLATE,
                 COMPRESSION_JPEG, 3, 3},
        // Full chroma comes in 8 x 8 MCUs: 40 across is whole, 36 down is not.
        TurnCase{"ColourJpegFullChroma", [] { return colourJpeg(40, 36, 1); }, COMPRESSION_JPEG,
                 COMPRESSION_ADOBE_DEFLATE, 3, 0},
        TurnCase{"GreyLzwPredictor", [] { return greyPage(COMPRESSION_LZW, 8); }, COMPRESSION_LZW, COMPRESSION_LZW, 0, 0},
        TurnCase{"Grey16BitUncompressed", [] { return greyPage(COMPRESSION_NONE, 16); }, COMPRESSION_NONE,
                 COMPRESSION_NONE, 0, 0},
        TurnCase{"Grey2BitPackBits", [] { return greyPage(COMPRESSION_PACKBITS, 2); }, COMPRESSION_PACKBITS,
                 COMPRESSION_PACKBITS, 0, 0},
        TurnCase{"Palette4BitDeflate", palettePage, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ADOBE_DEFLATE, 0, 0},
        TurnCase{"RgbTiledSeparatePlanes", rgbTiles, COMPRESSION_LZW, COMPRESSION_LZW, 0, 0}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// The stored pieces (strips or tiles) of a page, as the file holds them.
std::vector<QByteArray> storedPieces(const QString& path, int page)
{
    std::vector<QByteArray> pieces;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return pieces;
    uint64_t* counts = nullptr;
    const bool tiled = TIFFIsTiled(t);
    if (TIFFSetDirectory(t, tdir_t(page - 1))
        && TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        for (uint32_t i = 0; i < n; ++i) {
            QByteArray piece(qsizetype(counts[i]), '\0');
            if (tiled)
                TIFFReadRawTile(t, i, piece.data(), piece.size());
            else
                TIFFReadRawStrip(t, i, piece.data(), piece.size());
            pieces.push_back(piece);
        }
    }
    TIFFClose(t);
    return pieces;
}

// tiffinfo's account of each page: every tag it knows, and private ones
// by number; where the page lies in the file left out.
QStringList tagsByPage(const QString& path)
{
    const auto info = runTool(QStringLiteral("tiffinfo"), {path});
    if (!info)
        return {};
    QStringList pages = QString::fromUtf8(info->output).split(QStringLiteral("=== TIFF directory"));
    for (QString& page : pages) {
        QStringList lines = page.split(u'\n');
        lines.removeIf([](const QString& l) { return l.contains(QStringLiteral("Directory at offset")); });
        page = lines.join(u'\n');
    }
    return pages.mid(1);
}

// A bill whose pages carry what a raw copy must keep: descriptive and
// private tags, JPEG tables, tiles, several strips, the other bit order.
std::vector<TiffPage> fourPageBill()
{
    TiffPage first = bilevelG4(120, 90);
    first.moreTags = [](TIFF* t) {
        static const TIFFFieldInfo note{65000, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1,
                                        const_cast<char*>("ScannerNote")};
        TIFFMergeFieldInfo(t, &note, 1);
        TIFFSetField(t, 65000, uint32_t(9), "feeder A");
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "front");
        TIFFSetField(t, TIFFTAG_DATETIME, "2024:05:06 07:08:09");
        TIFFSetField(t, TIFFTAG_PAGENUMBER, 0, 4);
        TIFFSetField(t, TIFFTAG_XPOSITION, 1.5);
    };
    TiffPage tiled = greyPage(COMPRESSION_LZW, 8);
    tiled.tileSize = 16;
    TiffPage last = bilevelG4(70, 41, FILLORDER_LSB2MSB);
    last.rowsPerStrip = 8;
    return {first, colourJpeg(64, 40), tiled, last};
}

} // namespace

// Pixel sizes a TIFF page can have, odd ones included: every pixel a
// different value, so that a misplaced one shows.
class RasterTurn : public ::testing::TestWithParam<int> {};

TEST_P(RasterTurn, MovesEveryPixelWhereTheTurnTakesIt)
{
    const int bits = GetParam();
    Raster r;
    r.width = 13;
    r.height = 7;
    r.bitsPerPixel = bits;
    r.bytes.resize(r.rowBytes() * r.height);
    std::mt19937 rng(static_cast<uint32_t>(bits));
    for (uint8_t& b : r.bytes)
        b = uint8_t(rng());
    // Pixel (x, y) read bit by bit, as a number.
    const auto pixel = [](const Raster& raster, uint32_t x, uint32_t y) {
        uint64_t v = 0;
        for (int b = 0; b < raster.bitsPerPixel; ++b) {
            const size_t bit = size_t(x) * size_t(raster.bitsPerPixel) + size_t(b);
            v = (v << 1) | ((raster.row(y)[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        return v;
    };
    const Raster left = turnedRaster(r, 1);
    const Raster right = turnedRaster(r, -1);
    const Raster half = turnedRaster(r, 2);
    ASSERT_EQ(left.width, r.height);
    ASSERT_EQ(left.height, r.width);
    for (uint32_t y = 0; y < r.height; ++y) {
        for (uint32_t x = 0; x < r.width; ++x) {
            // Left: the top row becomes the left column, read from the bottom.
            EXPECT_EQ(pixel(left, y, r.width - 1 - x), pixel(r, x, y));
            EXPECT_EQ(pixel(right, r.height - 1 - y, x), pixel(r, x, y));
            EXPECT_EQ(pixel(half, r.width - 1 - x, r.height - 1 - y), pixel(r, x, y));
        }
    }
    // Four turns give back every pixel.
    const Raster back = turnedRaster(turnedRaster(turnedRaster(left, 1), 1), 1);
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x)
            ASSERT_EQ(pixel(back, x, y), pixel(r, x, y));
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, RasterTurn, ::testing::Values(1, 2, 3, 4, 8, 12, 16, 24, 48));

TEST(TiffRotate, OtherPagesKeepTheirStoredDataTagsAndPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bill.tif"));
    const QString before = dir.filePath(QStringLiteral("before.tif"));
    writeTiff(path, fourPageBill());
    // The JPEG page turned first, then a G4 page while the JPEG page (with
    // its tables) is copied.
    for (const int turned : {2, 1}) {
        SCOPED_TRACE(turned);
        QFile::remove(before);
        ASSERT_TRUE(QFile::copy(path, before));
        const QImage page = pixels(path, turned);
        const TiffFacts was = layoutOf(path, turned);

        rotateTiffPage(path, turned, -1);

        ASSERT_EQ(tiffPageCount(path), 4);
        const QStringList tagsBefore = tagsByPage(before);
        const QStringList tagsAfter = tagsByPage(path);
        ASSERT_EQ(tagsBefore.size(), 4);
        ASSERT_EQ(tagsAfter.size(), 4);
        for (int other = 1; other <= 4; ++other) {
            if (other == turned)
                continue;
            SCOPED_TRACE(other);
            EXPECT_EQ(tagsAfter[other - 1], tagsBefore[other - 1]);
            const auto pieces = storedPieces(path, other);
            EXPECT_GT(pieces.size(), 0u);
            EXPECT_EQ(pieces, storedPieces(before, other));
        }
        EXPECT_EQ(layoutOf(path, turned).width, was.height);
        EXPECT_EQ(layoutOf(path, turned).height, was.width);
        EXPECT_LE(largestDifference(pixels(path, turned), rotatedPage(*makePage(page, 300, 150), -90)->image), 3);
    }
    // The private tag of the first page went along with it.
    EXPECT_TRUE(tagsByPage(path).value(0).contains(QStringLiteral("65000")));
    EXPECT_TRUE(tagsByPage(path).value(0).contains(QStringLiteral("feeder A")));
}

namespace {

struct Piece {
    qint64 offset = 0;
    qint64 size = 0;
};

// Where a page's pieces and its directory lie in the file.
struct PagePlace {
    std::vector<Piece> pieces;
    qint64 directory = 0;
};

PagePlace placeOf(const QString& path, int page)
{
    PagePlace place;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t || !TIFFSetDirectory(t, tdir_t(page - 1))) {
        if (t)
            TIFFClose(t);
        return place;
    }
    const bool tiled = TIFFIsTiled(t);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < n; ++i)
        place.pieces.push_back({qint64(offsets[i]), qint64(counts[i])});
    place.directory = qint64(TIFFCurrentDirOffset(t));
    TIFFClose(t);
    return place;
}

class TiffRotateFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeTiff(good, fourPageBill());
        bytes = readFile(good);
    }
    // Turns page in the damaged bill; the file must stay as it was, with no
    // other file left beside it.
    void expectRefused(const QByteArray& damaged, int page, int code, const char* what)
    {
        SCOPED_TRACE(what);
        writeFile(bill, damaged);
        try {
            rotateTiffPage(bill, page, 1);
            ADD_FAILURE() << "turned a damaged bill";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), code) << e.description().toStdString();
            EXPECT_FALSE(e.description().isEmpty());
        }
        EXPECT_EQ(readFile(bill), damaged);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({QStringLiteral("bill.fs")}));
    }

    QTemporaryDir folder, elsewhere;
    QString bill = folder.filePath(QStringLiteral("bill.fs"));
    QString good = elsewhere.filePath(QStringLiteral("good.tif"));
    QByteArray bytes;
};

TEST_F(TiffRotateFailure, DamagedBillsAndBadPagesLeaveTheFileAsItWas)
{
    const PagePlace jpeg = placeOf(good, 2);
    const PagePlace third = placeOf(good, 3);
    const PagePlace last = placeOf(good, 4);
    ASSERT_FALSE(jpeg.pieces.empty());
    ASSERT_FALSE(last.pieces.empty());

    // The last page's data ends in the middle of its last strip.
    const Piece& lastStrip = last.pieces.back();
    expectRefused(bytes.left(lastStrip.offset + lastStrip.size / 2), 2, kImagCorrupt, "last page cut short");

    // The third page's directory points on to a page beyond the end of the file.
    QByteArray broken = bytes;
    const quint16 entries = quint16(uchar(bytes[third.directory])) | quint16(uchar(bytes[third.directory + 1]) << 8);
    const qint64 next = third.directory + 2 + 12 * entries;
    broken.replace(next, 4, QByteArray("\xF0\xFF\xFF\x7F", 4));
    expectRefused(broken, 2, kImagCorrupt, "chain of pages broken after page 3");

    // The JPEG data of the page to turn ends early.
    QByteArray undecodable = bytes;
    const Piece& stream = jpeg.pieces.front();
    undecodable.replace(stream.offset + stream.size / 2, 2, QByteArray("\xFF\xD9", 2));
    expectRefused(undecodable, 2, kImagCorrupt, "turned page cannot be decoded");

    expectRefused(bytes, 0, kImagNoSuchPage, "page 0");
    expectRefused(bytes, 5, kImagNoSuchPage, "page 5 of 4");
    expectRefused(QByteArray("not a picture"), 1, kImagCorrupt, "not a TIFF file");
    expectRefused(QByteArray(), 1, kImagCorrupt, "empty file");
}

TEST_F(TiffRotateFailure, FullDiskLeavesTheFileAndNamesTheReason)
{
    writeFile(bill, bytes);
    {
        FileSizeLimit limit(bytes.size() / 2);
        try {
            rotateTiffPage(bill, 2, -1);
            ADD_FAILURE() << "wrote past the limit";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagWriteFailed);
            EXPECT_TRUE(e.description().contains(SystemErrorText(EFBIG))) << e.description().toStdString();
        }
    }
    EXPECT_EQ(readFile(bill), bytes);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("bill.fs")}));
}

// Whatever the damage, a turn either leaves the file as it was or writes a
// bill of all the pages it had, the others stored as before: never a
// shorter bill.
TEST_F(TiffRotateFailure, NoDamageMakesABillShorter)
{
    const auto check = [&](const QByteArray& damaged) {
        writeFile(bill, damaged);
        int pages = 0;
        try {
            pages = tiffPageCount(bill);
        } catch (const Failure&) {
        }
        try {
            rotateTiffPage(bill, 2, 1);
        } catch (const Failure&) {
            ASSERT_EQ(readFile(bill), damaged);
            return;
        }
        writeFile(good, damaged);
        ASSERT_EQ(tiffPageCount(bill), pages);
        for (int page = 1; page <= pages; ++page) {
            if (page != 2) {
                ASSERT_EQ(storedPieces(bill, page), storedPieces(good, page)) << "page " << page;
            }
        }
    };
    const int step = std::max<int>(1, int(bytes.size() / 200));
    for (int cut = 0; cut < bytes.size(); cut += step) {
        SCOPED_TRACE(cut);
        check(bytes.left(cut));
    }
    std::mt19937 rng(11);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        QByteArray damaged = bytes;
        for (int k = 0; k < 4; ++k)
            damaged[int(rng() % unsigned(damaged.size()))] = char(rng() & 0xFF);
        check(damaged);
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("bill.fs")}));
}

} // namespace
