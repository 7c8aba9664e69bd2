// JPEG pages carried into a PDF without decoding: requantisation in the DCT
// domain, the pass-through of streams that are already coarse enough, TIFF
// table merging, and damaged streams.

#include "ImagingError.h"
#include "JpegDecoder.h"
#include "JpegEncoder.h"
#include "JpegInternal.h"
#include "JpegTranscode.h"
#include "TestImages.h"
#include "TiffReader.h"
#include "TiffWriter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <functional>
#include <jpeglib.h>
#include <random>
#include <vector>

using namespace billscan;
using namespace billscan::test;

namespace {

// Paper with sensor noise, rows of small dark strokes as 300 dpi text has
// them, a coloured disc and a tinted band: enough high-frequency content that
// every coefficient position is used.
QImage scanLikePage(int width, int height, bool grey)
{
    // The fixed seed gives the same noise on each call with the same size, so different encodings
    // of one page can be compared. Later layers cover earlier ones: band, then strokes, then the
    // disc, with noise added last to each channel.
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-5, 5);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        // Strokes lie in every second band of 40 rows, below its first 11 rows: 51 to 79, then 131
        // to 159.
        const bool textLine = (y / 40) % 2 == 1 && y % 40 > 10;
        const bool band = y > height / 2 && y < height / 2 + 90;
        for (int x = 0; x < width; ++x) {
            int r = 248, g = 246, b = 238;
            if (band) {
                r = 222;
                g = 236;
                b = 252;
            }
            if (textLine && x > 40 && x < width - 40 && ((x / 3 + y / 4) % 5 == 0 || (x * 13 + y * 7) % 29 < 3))
                r = g = b = 35;
            const int dx = x - width / 4, dy = y - height / 6;
            if (dx * dx + dy * dy < 90 * 90) {
                r = 196;
                g = 36;
                b = 48;
            }
            row[3 * x] = uchar(std::clamp(r + noise(random), 0, 255));
            row[3 * x + 1] = uchar(std::clamp(g + noise(random), 0, 255));
            row[3 * x + 2] = uchar(std::clamp(b + noise(random), 0, 255));
        }
    }
    // Converted from the finished colour page, so the grey page has the same detail in the same
    // places.
    return grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
}

// One component of a stream as libjpeg reads it: its quantiser (natural
// order) and its quantised coefficients, block after block.
struct ComponentData {
    std::array<unsigned, DCTSIZE2> table{};
    std::vector<JCOEF> coefficients;
};

std::vector<ComponentData> readComponents(const QByteArray& jpeg)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Entropy-decodes the whole image but runs no inverse DCT, so the numbers are exactly those in
    // the stream. It also sets each component's quant_table, which reading the header alone does
    // not, so it has to run before the tables are read.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    std::vector<ComponentData> components;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& comp = cinfo.comp_info[ci];
        ComponentData data;
        for (int k = 0; k < DCTSIZE2; ++k)
            data.table[size_t(k)] = comp.quant_table->quantval[k];
        // The block counts leave out the padding blocks that complete an MCU at the right and
        // bottom edges; those carry no image content and are not compared.
        for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
            // Reached one block row at a time through libjpeg's memory manager, read only. The
            // coefficients are copied because their storage goes with cinfo.
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                arrays[ci], row, 1, FALSE);
            for (JDIMENSION b = 0; b < comp.width_in_blocks; ++b)
                data.coefficients.insert(data.coefficients.end(), rows[0][b], rows[0][b] + DCTSIZE2);
        }
        components.push_back(std::move(data));
    }
    jpeg_destroy_decompress(&cinfo);
    return components;
}

// The same coefficients in another entropy coding.
enum class Coding { Progressive, Arithmetic };
// Moves the quantised coefficients from a decompressor to a compressor without dequantising them,
// so the tables, and with them how coarse the stream is, stay the same.
QByteArray recode(const QByteArray& jpeg, Coding coding)
{
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    jpeg_error_mgr srcErr{}, dstErr{};
    src.err = jpeg_std_error(&srcErr);
    dst.err = jpeg_std_error(&dstErr);
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(jpeg.constData()), jpeg.size());
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&src);
    // Copies size, sampling and quantisation tables and sets up the components. It must come
    // before the choice of coding, because the progression script is built from the components.
    jpeg_copy_critical_parameters(&src, &dst);
    if (coding == Coding::Progressive)
        jpeg_simple_progression(&dst);
    else
        dst.arith_code = TRUE;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&dst, &buffer, &size);
    // Only registers the arrays; the blocks are read out of them in jpeg_finish_compress. The
    // source must stay alive until then, so jpeg_finish_decompress, which releases them, comes
    // after it.
    jpeg_write_coefficients(&dst, arrays);
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    // The buffer and its size are final only after jpeg_finish_compress. The buffer comes from
    // malloc and jpeg_destroy_compress does not free it, hence the copy and the separate free.
    const QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    std::free(buffer);
    return out;
}

// A colour page stored as R, G, B without the YCbCr transform, which
// encodeJpeg never writes but other programs do.
QByteArray encodeRgbStored(const QImage& rgb, int quality)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // jpeg_set_defaults chooses YCbCr for RGB input, so the colour space is overridden after it.
    // libjpeg then gives all three components quantisation table 0 and full resolution, and writes
    // an Adobe marker that says no transform was applied.
    jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The rows are handed over as they are, so the image must hold three bytes per pixel in R,
        // G, B order. libjpeg's row type is not const, but the compressor only reads from it.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    const QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// A 16 x 8 grey stream written straight from coefficients: the first block
// holds dc and, at the first AC position, ac; the second block -dc.
QByteArray coefficientStream(const std::array<unsigned, DCTSIZE2>& table, JCOEF dc, JCOEF ac)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // A scale of 100 takes the table as it stands. Forcing baseline limits entries to 1..255, so a
    // quantiser of 255 just fits.
    jpeg_add_quant_table(&cinfo, 0, table.data(), 100, TRUE);
    const auto common = reinterpret_cast<j_common_ptr>(&cinfo);
    // One row of two blocks, for 16 x 8 samples. The array has to be requested and then realised
    // before it can be accessed.
    jvirt_barray_ptr arrays[1] = {(*cinfo.mem->request_virt_barray)(common, JPOOL_IMAGE, TRUE, 2, 1, 1)};
    (*cinfo.mem->realize_virt_arrays)(common);
    JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(common, arrays[0], 0, 1, TRUE);
    std::fill_n(&row[0][0][0], 2 * DCTSIZE2, JCOEF(0));
    row[0][0][0] = dc;
    row[0][0][1] = ac;
    row[0][1][0] = JCOEF(-dc);
    jpeg_write_coefficients(&cinfo, arrays);
    jpeg_finish_compress(&cinfo);
    const QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Offset of the first marker FF code, -1 if none.
qsizetype markerOffset(const QByteArray& jpeg, uchar code)
{
    // Looks for the byte pair rather than walking the segments, so the pair must not occur earlier
    // in some segment's data. Within the scan a data byte FF is followed by 00 and is not taken
    // for a marker.
    const char marker[] = {char(0xFF), char(code)};
    return jpeg.indexOf(QByteArray(marker, 2));
}

// First byte of entropy-coded data.
qsizetype scanDataOffset(const QByteArray& jpeg)
{
    // The segment length counts its own two bytes but not the marker: a scan header for three
    // components has length 12, so the data begins 14 bytes after its FF. The stream must have an
    // SOS marker, as -1 is not handled.
    const qsizetype sos = markerOffset(jpeg, 0xDA);
    return sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
}

TEST(JpegTranscode, TargetTablesAreTheStandardTablesAsLibjpegScalesThem)
{
    // Clamping matters at the ends of the range. Factors -5 and 0 mean quality 100, where every
    // entry scales to 0 and is raised to 1; 99 and 140 mean quality 1, where 16 would become 800
    // and is limited to 255.
    for (int factor : {-5, 0, 10, 24, 40, 60, 95, 99, 140}) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, jpegQualityFromFactor(factor), TRUE);
        const JpegQuantTables ours = jpegQuantTables(factor, factor);
        for (int k = 0; k < DCTSIZE2; ++k) {
            EXPECT_EQ(ours.luminance[size_t(k)], cinfo.quant_tbl_ptrs[0]->quantval[k]) << factor << " @" << k;
            EXPECT_EQ(ours.chrominance[size_t(k)], cinfo.quant_tbl_ptrs[1]->quantval[k]) << factor << " @" << k;
        }
        jpeg_destroy_compress(&cinfo);
    }
}

// The suffix One marks the factor for luminance, Two the one for chrominance, in the order
// encodeJpeg and requantizeJpeg take them.
struct RequantCase {
    const char* name;
    bool grey;
    int width, height;
    int sourceOne, sourceTwo;
    int targetOne, targetTwo;
};

TEST(JpegTranscode, FineStreamComesOutAsIfEncodedAtTheTarget)
{
    // The source factors are below the targets in each case, so the streams have to be rewritten.
    // No size is a multiple of 8: a width of 333, for one, is 41 blocks and 5 samples, so the
    // image covers its edge blocks only in part.
    const RequantCase cases[] = {
        {"colour", false, 827, 1169, 10, 10, 40, 40},
        {"colour, factors apart", false, 827, 1169, 10, 10, 30, 55},
        {"grey", true, 827, 1169, 10, 10, 40, 40},
        {"colour, partial edge blocks", false, 333, 251, 5, 20, 28, 28},
    };
    for (const RequantCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PagePtr page = makePage(scanLikePage(c.width, c.height, c.grey), 300, 300);
        const QByteArray fine = encodeJpeg(*page, c.sourceOne, c.sourceTwo);
        const QByteArray direct = encodeJpeg(*page, c.targetOne, c.targetTwo);
        const QByteArray requantised = requantizeJpeg(fine, c.targetOne, c.targetTwo);
        EXPECT_LT(requantised.size(), fine.size());

        // Each component quantised with the table the encoder would have
        // used for it, and each coefficient the nearest multiple of the new
        // quantiser to the value the old one stood for.
        const std::vector<ComponentData> before = readComponents(fine);
        const std::vector<ComponentData> after = readComponents(requantised);
        const std::vector<ComponentData> target = readComponents(direct);
        ASSERT_EQ(after.size(), target.size());
        ASSERT_EQ(after.size(), before.size());
        for (size_t ci = 0; ci < after.size(); ++ci) {
            SCOPED_TRACE(ci);
            EXPECT_EQ(after[ci].table, target[ci].table);
            ASSERT_EQ(after[ci].coefficients.size(), before[ci].coefficients.size());
            int worst = 0;
            for (size_t i = 0; i < after[ci].coefficients.size(); ++i) {
                const size_t k = i % DCTSIZE2;
                // Coefficient times quantiser is the value a decoder would use, which makes
                // numbers under different tables comparable.
                const int oldValue = before[ci].coefficients[i] * int(before[ci].table[k]);
                const int newValue = after[ci].coefficients[i] * int(after[ci].table[k]);
                // Twice the error may not exceed the new quantiser. With a quantiser of 16, an old
                // value of 130 must become 128: 2 * 2 - 16 is -12 and passes, while 144 gives 2 *
                // 14 - 16 = 12 and fails. A tie gives 0, so rounding either way is accepted.
                worst = std::max(worst, 2 * std::abs(newValue - oldValue) - int(after[ci].table[k]));
            }
            EXPECT_LE(worst, 0) << "a coefficient is not the nearest multiple";
        }

        const PagePtr decoded = decodeJpeg(requantised, QStringLiteral("requantised"));
        const PagePtr reference = decodeJpeg(direct, QStringLiteral("direct"));
        ASSERT_EQ(decoded->image.size(), page->image.size());
        EXPECT_EQ(decoded->xdpi, 300);
        EXPECT_EQ(decoded->ydpi, 300);
        EXPECT_EQ(decoded->image.format(), reference->image.format());
        // Two roundings instead of one, so a little further from the page
        // than a direct encoding, but not a generation further.
        const double fromPage = meanDifference(decoded->image, page->image);
        // The loss of a direct encoding at the same factors is the yardstick, so the limits hold
        // for coarse and fine targets alike.
        const double directFromPage = meanDifference(reference->image, page->image);
        EXPECT_LT(fromPage, directFromPage * 1.1);
        EXPECT_LT(double(requantised.size()), direct.size() * 1.08);
        EXPECT_LT(fromPage, directFromPage * 1.25);
    }
}

struct PassCase {
    const char* name;
    bool grey;
    int sourceOne, sourceTwo;
    int targetOne, targetTwo;
    bool unchanged;
};

TEST(JpegTranscode, StreamAsCoarseAsTheTargetPassesUnchanged)
{
    // One component finer than its target is enough to have the stream rewritten, and then all
    // components move to the target tables, even one that was coarser: in "chrominance finer",
    // luminance goes from factor 60 to the table for 40.
    const PassCase cases[] = {
        {"coarser", false, 60, 60, 40, 40, true},
        {"same tables", false, 40, 40, 40, 40, true},
        {"chrominance finer", false, 60, 10, 40, 40, false},
        {"luminance finer", false, 10, 60, 40, 40, false},
        {"grey ignores factor two", true, 60, 60, 40, 5, true},
        {"grey finer", true, 30, 60, 40, 40, false},
    };
    const QImage colour = scanLikePage(300, 200, false);
    const QImage grey = scanLikePage(300, 200, true);
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PagePtr page = makePage(c.grey ? grey : colour, 300, 300);
        const QByteArray source = encodeJpeg(*page, c.sourceOne, c.sourceTwo);
        const QByteArray out = requantizeJpeg(source, c.targetOne, c.targetTwo);
        // Compares addresses, not bytes. Copies of a QByteArray share their data, so a stream that
        // passes through must come back as the very same buffer.
        EXPECT_EQ(out.constData() == source.constData(), c.unchanged);
        if (!c.unchanged) {
            const std::vector<ComponentData> after = readComponents(out);
            const JpegQuantTables targets = jpegQuantTables(c.targetOne, c.targetTwo);
            EXPECT_EQ(after[0].table, targets.luminance);
            for (size_t ci = 1; ci < after.size(); ++ci)
                EXPECT_EQ(after[ci].table, targets.chrominance);
        }
    }
}

TEST(JpegTranscode, RgbStoredStreamGetsTheLuminanceTableInEveryComponent)
{
    // Each of R, G and B carries the page's detail; chrominance tables would
    // blur the text in two of them.
    const QImage page = scanLikePage(320, 240, false);
    // Quality 90 corresponds to factor 10 and is finer than the target of 40. The direct encoding
    // below uses quality 60, which is factor 40, so both results end at the same tables.
    const QByteArray fine = encodeRgbStored(page, 90);
    ASSERT_TRUE(inspectJpeg(fine).adobeRgb);
    const QByteArray requantised = requantizeJpeg(fine, 40, 40);
    EXPECT_TRUE(inspectJpeg(requantised).adobeRgb);
    for (const ComponentData& component : readComponents(requantised))
        EXPECT_EQ(component.table, jpegQuantTables(40, 40).luminance);
    const QImage decoded = decodeJpeg(requantised, QStringLiteral("requantised"))->image;
    const QImage direct = decodeJpeg(encodeRgbStored(page, 60), QStringLiteral("direct"))->image;
    EXPECT_LT(meanDifference(decoded, page), meanDifference(direct, page) * 1.1);
}

TEST(JpegTranscode, ValuesBeyondWhatBaselineCarriesAreLimitedNotCorrupted)
{
    // Quantisers of 255 with one position finer than any target, so that the
    // stream must be requantised, and an AC value that no DCT of 8-bit
    // samples reaches: 100 * 255 / 11 would need 12 bits. libjpeg would write
    // it without complaint as a damaged stream.
    std::array<unsigned, DCTSIZE2> table;
    // Factor 50 means quality 50, which leaves the standard table as it is: 16 for DC, 11 for the
    // first AC position and 99 for the last. The 1 in the last position is the only entry finer
    // than its target.
    table.fill(255);
    table[DCTSIZE2 - 1] = 1;
    const QByteArray odd = coefficientStream(table, 4, 100);
    const std::vector<ComponentData> after = readComponents(requantizeJpeg(odd, 50, 50));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].table[1], 11u);
    EXPECT_EQ(after[0].coefficients[0], 64); // 4 * 255 / 16, rounded
    // 100 * 255 / 11 is about 2318, but a baseline AC coefficient has at most 10 bits, so the
    // value stops at 1023.
    EXPECT_EQ(after[0].coefficients[1], 1023);
    // The DC of the second block: -4 * 255 / 16 is -63.75, so negative values must round to the
    // nearest too, not toward zero.
    EXPECT_EQ(after[0].coefficients[DCTSIZE2], -64);
}

TEST(JpegTranscode, ProgressiveAndArithmeticStreamsPassOnlyWhenCoarseEnough)
{
    const Page page = *makePage(scanLikePage(200, 160, false), 300, 300);
    const QByteArray coarse = encodeJpeg(page, 60, 60);
    const QByteArray fine = encodeJpeg(page, 10, 10);
    for (Coding coding : {Coding::Progressive, Coding::Arithmetic}) {
        SCOPED_TRACE(int(coding));
        // Recoding leaves tables and coefficients alone, so the stream is still coarser than
        // factor 40 and only its entropy coding differs.
        const QByteArray coarseRecoded = recode(coarse, coding);
        const JpegStreamInfo info = inspectJpeg(coarseRecoded);
        EXPECT_EQ(info.progressive, coding == Coding::Progressive);
        EXPECT_EQ(info.arithmetic, coding == Coding::Arithmetic);
        // No coefficient has to be rewritten, so the coding does not matter and the same buffer
        // comes back.
        EXPECT_EQ(requantizeJpeg(coarseRecoded, 40, 40).constData(), coarseRecoded.constData());
        try {
            // Handing this one back would deliver a stream finer than asked for, so it has to be
            // refused instead.
            requantizeJpeg(recode(fine, coding), 40, 40);
            ADD_FAILURE() << "a fine stream of this coding was accepted";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagCorrupt);
        }
    }
}

TEST(JpegTranscode, TiffJpegPageMergesIntoTheStreamTheTiffReaderDecodes)
{
    QTemporaryDir dir;
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const QString path = dir.filePath(grey ? QStringLiteral("grey.tif") : QStringLiteral("colour.tif"));
        const PagePtr page = makePage(scanLikePage(421, 300, grey), 300, 300);
        writeTiffPage(path, *page, TiffCompression::Jpeg, 90, false);

        // Opened with libtiff itself to get at the stored bytes undecoded: the tables from their
        // tag and the strip as it is in the file.
        TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
        ASSERT_TRUE(tif);
        uint32_t tablesSize = 0;
        void* tablesData = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tablesData));
        // The pointer belongs to the TIFF handle, so the tables are copied before TIFFClose.
        const QByteArray tables(static_cast<const char*>(tablesData), qsizetype(tablesSize));
        // With a single strip, the JPEG frame in it covers the whole page; the size checks on the
        // merged stream rely on that.
        ASSERT_EQ(TIFFNumberOfStrips(tif), 1u);
        QByteArray strip(qsizetype(TIFFRawStripSize(tif, 0)), Qt::Uninitialized);
        ASSERT_EQ(TIFFReadRawStrip(tif, 0, strip.data(), strip.size()), strip.size());
        TIFFClose(tif);

        const QByteArray merged = mergeJpegTables(tables, strip);
        const JpegStreamInfo info = inspectJpeg(merged);
        EXPECT_EQ(info.width, 421);
        EXPECT_EQ(info.height, 300);
        EXPECT_EQ(info.components, grey ? 1 : 3);
        EXPECT_FALSE(info.adobeRgb);
        const QImage fromMerged = decodeJpeg(merged, QStringLiteral("merged"))->image;
        const QImage read = readTiffPage(path, 1)->image;
        // The merged stream must not only decode but give the same colours, pixel for pixel, as
        // the TIFF reader gets from the file.
        EXPECT_TRUE(samePixels(fromMerged, read));

        // What the PDF export does with it.
        const QByteArray requantisedStream = requantizeJpeg(merged, 40, 40);
        const QImage requantised = decodeJpeg(requantisedStream, QStringLiteral("requantised"))->image;
        const QImage direct = decodeJpeg(encodeJpeg(*page, 40, 40), QStringLiteral("direct"))->image;
        EXPECT_LT(meanDifference(requantised, page->image), meanDifference(direct, page->image) * 1.1);
    }
}

TEST(JpegTranscode, MergingRefusesWhatIsNotATableOrImageStream)
{
    // One DQT segment: length 0x43 is 67, two bytes for the length itself and 65 for the table
    // number and its 64 entries. Merging drops the EOI of the tables and the SOI of the strip, so
    // 73 and 18 bytes become 87 with one SOI and one EOI.
    const QByteArray tables =
        QByteArray::fromHex("ffd8ffdb0043") + QByteArray(65, '\x01') + QByteArray::fromHex("ffd9");
    const QByteArray strip = QByteArray::fromHex("ffd8ffc0000b08000100010101001100ffd9");
    EXPECT_EQ(mergeJpegTables(tables, strip),
              tables.left(tables.size() - 2) + strip.mid(2));
    // Without shared tables the strip comes back as it is. Two empty inputs are still refused, as
    // the list below checks.
    EXPECT_EQ(mergeJpegTables(QByteArray(), strip), strip);
    const std::pair<QByteArray, QByteArray> bad[] = {
        {tables.mid(2), strip},                 // tables without SOI
        {tables.left(tables.size() - 2), strip}, // tables without EOI
        {tables, strip.mid(2)},                 // strip without SOI
        {QByteArray(), QByteArray()},
        {QByteArray::fromHex("ffd8"), strip}, // a lone SOI is not a table stream
    };
    for (const auto& [t, s] : bad) {
        try {
            mergeJpegTables(t, s);
            ADD_FAILURE() << t.toHex().left(16).constData() << " / " << s.toHex().left(16).constData();
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagCorrupt);
        }
    }
}

struct DamageCase {
    const char* name;
    std::function<QByteArray(QByteArray)> damage;
    bool headerDamaged; // inspectJpeg must fail too
};

// Overwrites bytes from offset on without changing the length; all of them must lie inside the
// stream. The parameter is a copy, so the caller's stream stays whole for the next case.
QByteArray patched(QByteArray jpeg, qsizetype offset, std::initializer_list<uchar> bytes)
{
    for (uchar b : bytes)
        jpeg[offset++] = char(b);
    return jpeg;
}

// A whole, readable stream of one 16 x 24 MCU whose components are
// sampled 2x2, 1x3 and 1x1: its coefficients read and write, but no
// decoder upsamples 1x3 to 2x2. Made of the colour stream's tables and an
// all-zero scan (each block DC category 0, then end of block).
QByteArray unevenlySampled(const QByteArray& colour)
{
    const qsizetype sof = markerOffset(colour, 0xC0);
    const qsizetype afterSof = sof + 2 + ((uchar(colour[sof + 2]) << 8) | uchar(colour[sof + 3]));
    // The largest sampling factors are 2 across and 3 down, hence the MCU of 16 x 24 and 4 + 3 + 1
    // = 8 blocks in the scan. The component numbers 1, 2 and 3 have to match those in the scan
    // header kept from the colour stream.
    const uchar frame[] = {0xFF, 0xC0, 0, 17, 8, 0, 24, 0, 16, 3, 1, 0x22, 0, 2, 0x13, 1, 3, 0x11, 1};
    // Four luminance blocks of 001010, four chrominance blocks of 0000.
    const uchar scan[] = {0x28, 0xA2, 0x8A, 0x00, 0x00, 0xFF, 0xD9};
    // What lies between the old frame header and the scan data is kept, the scan header included.
    // The handmade scan bits are codes of the standard Huffman tables, so the colour stream has to
    // use those.
    return colour.left(sof) + QByteArray(reinterpret_cast<const char*>(frame), sizeof frame)
        + colour.mid(afterSof, scanDataOffset(colour) - afterSof)
        + QByteArray(reinterpret_cast<const char*>(scan), sizeof scan);
}

TEST(JpegTranscode, DamagedStreamsThrowWithoutOutput)
{
    // Offsets count from the FF of the marker. In the frame header 4 is the sample precision, 5
    // the height, 7 the width and 9 the component count; a cut at 6 leaves half of the height. In
    // a Huffman segment the counts of codes per length start at 5, and 255 codes of one bit cannot
    // exist.
    const DamageCase cases[] = {
        {"empty", [](QByteArray) { return QByteArray(); }, true},
        {"not a JPEG", [](QByteArray) { return QByteArray("GIF89a") + QByteArray(300, '\0'); }, true},
        {"SOI damaged", [](QByteArray j) { return patched(j, 1, {0xD9}); }, true},
        {"cut inside the header", [](QByteArray j) { return j.left(markerOffset(j, 0xC0) + 6); }, true},
        {"cut where the scan begins", [](QByteArray j) { return j.left(scanDataOffset(j)); }, false},
        {"cut halfway", [](QByteArray j) { return j.left(j.size() / 2); }, false},
        {"cut before EOI", [](QByteArray j) { return j.left(j.size() - 2); }, false},
        {"marker inside the scan", [](QByteArray j) { return patched(j, j.size() / 2, {0xFF, 0xD3}); }, false},
        {"12-bit samples", [](QByteArray j) { return patched(j, markerOffset(j, 0xC0) + 4, {12}); }, true},
        {"zero width", [](QByteArray j) { return patched(j, markerOffset(j, 0xC0) + 7, {0, 0}); }, true},
        {"huge size", [](QByteArray j) { return patched(j, markerOffset(j, 0xC0) + 5, {0xFF, 0xFF, 0xFF, 0xFF}); },
         true},
        {"component count", [](QByteArray j) { return patched(j, markerOffset(j, 0xC0) + 9, {2}); }, true},
        {"sampling no decoder upsamples", unevenlySampled, true},
        {"Huffman table counts",
         [](QByteArray j) { return patched(j, markerOffset(j, 0xC4) + 5, {0xFF, 0xFF, 0xFF, 0xFF}); }, true},
    };
    const Page page = *makePage(scanLikePage(240, 180, false), 300, 300);
    // Requantised and passed through: both read the whole stream.
    const QByteArray sources[] = {encodeJpeg(page, 10, 10), encodeJpeg(page, 60, 60)};
    // Catches what is printed from here to the check at the end: libjpeg's default handlers write
    // to stderr, and damaged input must be reported through Failure alone.
    StderrCapture stderrCapture;
    for (const DamageCase& c : cases) {
        for (const QByteArray& source : sources) {
            // The address tells the two sources apart: the first element is the fine one.
            SCOPED_TRACE(testing::Message() << c.name << (&source == sources ? " (fine)" : " (coarse)"));
            const QByteArray damaged = c.damage(source);
            try {
                requantizeJpeg(damaged, 40, 40);
                ADD_FAILURE() << "requantizeJpeg accepted it";
            } catch (const Failure& e) {
                EXPECT_EQ(e.code(), kImagCorrupt);
            }
            // inspectJpeg must agree with headerDamaged both ways: it reads the header alone, so a
            // damaged scan must not make it throw, while a damaged header must.
            try {
                inspectJpeg(damaged);
                EXPECT_FALSE(c.headerDamaged) << "inspectJpeg accepted it";
            } catch (const Failure& e) {
                EXPECT_TRUE(c.headerDamaged) << e.what();
                EXPECT_EQ(e.code(), kImagCorrupt);
            }
        }
    }

    // Flipped bytes anywhere: refused, or a stream that decodes.
    std::mt19937 random(11);
    // Rounds alternate between the fine and the coarse source. Up to three bytes change, since a
    // position can be hit twice or get its old value back. The fixed seed makes a failing round
    // repeatable.
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = sources[round % 2];
        for (int k = 0; k < 3; ++k)
            damaged[qsizetype(random() % unsigned(damaged.size()))] = char(random() & 0xFF);
        SCOPED_TRACE(round);
        QByteArray out;
        try {
            out = requantizeJpeg(damaged, 40, 40);
        } catch (const Failure&) {
            // A refusal ends the round. Only Failure counts as one; an exception of another type
            // is not caught here and fails the test.
            continue;
        }
        // An accepted stream may show the damage in its picture, but it must not make the decoder
        // throw.
        EXPECT_NO_THROW(decodeJpeg(out, QStringLiteral("requantised")));
    }
    EXPECT_EQ(stderrCapture.text(), QByteArray());
}

} // namespace

// The checks that read the header alone meet a table number the frame header
// gives a component before libjpeg has checked it (it does so only when it
// reads the image data): 4 is one past the tables there are, 29 far past.
TEST(JpegTranscode, HeaderChecksRefuseATableNumberThereCannotBe)
{
    const QByteArray grey = encodeJpeg(*makePage(scanLikePage(16, 16, true), 300, 300), 40, 40);
    ASSERT_EQ(inspectJpeg(grey).components, 1);
    // The undamaged stream has to pass first, or the refusals below could have another cause than
    // the table number.
    ASSERT_TRUE(jpegHasQuantTables(grey, 40, 40));
    for (uchar table : {uchar(4), uchar(29), uchar(255)}) {
        SCOPED_TRACE(int(table));
        // Offset 12 is the table number of the first component: marker 2, length 2, precision 1,
        // height 2, width 2, count 1, component number 1 and sampling 1 come before it.
        const QByteArray damaged = patched(grey, markerOffset(grey, 0xC0) + 12, {table});
        // Both checks are called through a function pointer, which carries no default arguments,
        // so the last argument is spelled out as {}.
        for (const auto& check : {jpegHasQuantTables, jpegNeedsNoRequantizing}) {
            try {
                check(damaged, 40, 40, {});
                ADD_FAILURE() << "the header check took it";
            } catch (const Failure& e) {
                EXPECT_EQ(e.code(), kImagCorrupt);
            }
        }
        // The stream was encoded at factor 40, so a target of 60 asks for real requantising.
        EXPECT_THROW(requantizeJpeg(damaged, 60, 60), Failure);
    }
}
