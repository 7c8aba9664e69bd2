// Damaged bill files: every truncation point and a spread of flipped bytes in
// TIFF files of each kind the program writes must give either a page or an
// error code, never a crash or a hang.

#include "BillReader.h"
#include "BillWriter.h"
#include "ImagingError.h"
#include "JpegEncoder.h"
#include "TestImages.h"
#include "TiffRotate.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

#include <sys/resource.h>

using namespace billscan;
using namespace billscan::test;

namespace {

QByteArray BillBytes(const QString& dir, const std::vector<std::pair<QImage, TiffCompression>>& pages)
{
    const QString path = dir + QStringLiteral("/bill.tif");
    BillWriter writer(path);
    for (const auto& [image, compression] : pages)
        writer.add(*makePage(image, 300, 300), compression, jpegQualityFromFactor(24));
    writer.commit();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Loads every page the damaged file claims to have, as the viewer and the
// export do.
void LoadAll(const QString& path)
{
    int pages = 0;
    try {
        pages = BillReader(path).pageCount();
    } catch (const Failure&) {
    }
    for (int p = 1; p <= std::min(pages, 8); ++p) {
        try {
            const PagePtr page = readBillPage(path, p);
            ASSERT_TRUE(page && !page->image.isNull());
        } catch (const Failure& e) {
            ASSERT_NE(e.code(), kImagOk);
        }
    }
}

} // namespace

TEST(DamagedFileTest, TruncatedAndCorruptedBillsFailCleanly)
{
    QTemporaryDir dir;
    const QByteArray good = BillBytes(dir.path(), {{monoPattern(120, 90), TiffCompression::Group4},
                                                   {rgbPattern(64, 48), TiffCompression::Jpeg},
                                                   {greyPattern(64, 48), TiffCompression::Deflate},
                                                   {rgbPattern(32, 32), TiffCompression::Deflate}});
    ASSERT_GT(good.size(), 200);
    const QString damaged = dir.filePath(QStringLiteral("damaged.fs"));
    auto write = [&](const QByteArray& bytes) {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };

    const int step = std::max<int>(1, int(good.size() / 150));
    for (int cut = 0; cut < good.size(); cut += step) {
        write(good.left(cut));
        SCOPED_TRACE(cut);
        LoadAll(damaged);
    }

    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
        QByteArray bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[int(rng() % unsigned(bytes.size()))] = char(rng() & 0xff);
        write(bytes);
        SCOPED_TRACE(round);
        LoadAll(damaged);
    }
}

namespace {

QByteArray BigEndian32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

QByteArray PngChunk(const char* type, const QByteArray& body, quint32 length)
{
    return BigEndian32(length) + QByteArray(type, 4) + body + QByteArray(4, '\0');
}

QByteArray PngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr = BigEndian32(width) + BigEndian32(height);
    ihdr += char(8);   // depth
    ihdr += char(2);   // truecolour
    ihdr += QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr, 13);
}

} // namespace

// Files whose headers claim far more than they hold are refused before any
// page-sized buffer is allocated; a decoder that has to guess at damaged data
// does not deliver a page.
TEST(DamagedFileTest, HeadersThatClaimMoreThanTheFileHoldsAreRefused)
{
    QTemporaryDir dir;
    const QString jpegPath = dir.filePath(QStringLiteral("big.jpg"));
    {
        // A small real JPEG with its frame header claiming 60000 x 60000.
        writeFile(jpegPath, encodeJpeg(*makePage(rgbPattern(32, 32), 200, 200), 24, 24));
    }
    QByteArray jpeg = readFile(jpegPath);
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    jpeg[sof + 5] = char(0xea);
    jpeg[sof + 6] = char(0x60);
    jpeg[sof + 7] = char(0xea);
    jpeg[sof + 8] = char(0x60);

    // Sizes a reader that works out the pixel array's size before refusing
    // them overflows.
    const auto bmpHeader = [](quint32 width, quint32 height, quint16 bits) {
        QByteArray bmp = QByteArray("BM", 2) + QByteArray(12, '\0') + QByteArray(40, '\0');
        const auto put32 = [&bmp](int at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                bmp[at + i] = char((v >> (8 * i)) & 0xff);
        };
        put32(10, 54);
        put32(14, 40);
        put32(18, width);
        put32(22, height);
        bmp[26] = 1;
        bmp[28] = char(bits & 0xff);
        bmp[29] = char(bits >> 8);
        return bmp;
    };

    // A 64 x 64 colour page (with an extra sample or not) in one strip of up
    // to 12000 rows or in one tile, with the values of these tags (entries of SHORT or LONG
    // little-endian values in the one directory) set.
    const auto tiffWith = [&dir](uint16_t compression, uint16_t bits, bool extra,
                                 std::vector<std::pair<quint16, quint16>> tags, bool tiled = false) {
        const QString path = dir.filePath(QStringLiteral("fixture.tif"));
        TiffPage page;
        page.width = 64;
        page.height = 64;
        page.bitsPerSample = bits;
        page.samplesPerPixel = extra ? 4 : 3;
        if (extra)
            page.extraSamples = {EXTRASAMPLE_UNSPECIFIED};
        page.photometric = PHOTOMETRIC_RGB;
        page.compression = compression;
        page.rowsPerStrip = 12000;
        page.tileSize = tiled ? 64 : 0;
        page.sample = [](int, int, int) { return 7u; };
        writeTiff(path, {page});
        QByteArray tiff = readFile(path);
        const auto at16 = [&tiff](qsizetype at) { return quint16(uchar(tiff[at]) | uchar(tiff[at + 1]) << 8); };
        const qsizetype ifd = qsizetype(at16(4) | quint32(at16(6)) << 16);
        for (const auto& [tag, value] : tags) {
            qsizetype entry = ifd + 2;
            while (entry < ifd + 2 + 12 * at16(ifd) && at16(entry) != tag)
                entry += 12;
            if (at16(entry) != tag)
                ADD_FAILURE() << "no tag " << tag;
            tiff[entry + 8] = char(value & 0xff);
            tiff[entry + 9] = char(value >> 8);
        }
        return tiff;
    };
    const std::vector<std::pair<quint16, quint16>> size12000 = {{256, 12000}, {257, 12000}};
    std::vector<std::pair<quint16, quint16>> unknownCoding = size12000;
    unknownCoding.push_back({259, 18696});

    const QString g4Path = dir.filePath(QStringLiteral("g4.tif"));
    writeTiff(g4Path, {bilevelTiffPage(monoPattern(400, 300), COMPRESSION_CCITTFAX4)});
    QByteArray g4 = readFile(g4Path);
    g4.replace(40, 64, QByteArray(64, '\0'));   // inside the coded lines

    const std::pair<const char*, QByteArray> cases[] = {
        {"PNG chunk length past the end", PngHeader(100, 100) + PngChunk("IDAT", QByteArray(20, 'x'), 0x78000016u)},
        {"PNG of 60000 x 60000 in a few bytes",
         PngHeader(60000, 60000) + PngChunk("IDAT", QByteArray(20, 'x'), 20) + PngChunk("IEND", {}, 0)},
        {"PNG of 0xFFFFFFFF x 0xFFFFFFFF",
         PngHeader(0xFFFFFFFFu, 0xFFFFFFFFu) + PngChunk("IDAT", QByteArray(20, 'x'), 20) + PngChunk("IEND", {}, 0)},
        {"BMP of 30000 x 30000 in 54 bytes", bmpHeader(30000, 30000, 24)},
        {"BMP of width INT_MIN at 65535 bits", bmpHeader(0x80000000u, 0x7FFFFFFF, 0xFFFF)},
        {"BMP of 0x7FFFFFFF x 0x80000000 at 65535 bits", bmpHeader(0x7FFFFFFF, 0x80000000u, 0xFFFF)},
        {"JPEG of 60000 x 60000 in a few bytes", jpeg},
        {"TIFF of 12000 x 12000 in a few bytes", tiffWith(COMPRESSION_LZW, 8, false, size12000)},
        // Codings with no bound on what a byte gives: the rows' buffer
        // must not be allocated for what the header claims.
        {"TIFF of 12000 x 12000 in a coding nothing reads", tiffWith(COMPRESSION_NONE, 8, true, unknownCoding)},
        {"ZSTD TIFF of 12000 x 12000 at 16 bits", tiffWith(COMPRESSION_ZSTD, 16, false, size12000)},
        {"TIFF of 64 x 64 in tiles of 65520 x 4096",
         tiffWith(COMPRESSION_NONE, 8, false, {{322, 65520}, {323, 4096}}, true)},
        {"G4 page with damaged lines", g4},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Named as a bill is: the reader goes by the content.
        const QString path = dir.filePath(QStringLiteral("damaged.tif"));
        writeFile(path, bytes);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        try {
            (void)readBillPage(path, 1);
            ADD_FAILURE() << "a page was delivered";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagCorrupt) << e.description().toStdString();
        }
        // A turn decodes the page with a reader of its own.
        EXPECT_THROW(rotateTiffPage(path, 1, 1), Failure);
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
    }
}
