/*
 * Checks how the two factors given to encodeJpeg turn into quantisation tables, stream size and
 * image fidelity. The factor is first pinned to a libjpeg quality, then tables are read back from
 * an encoded stream and compared with what libjpeg's own scaling gives for that quality. Sizes
 * must fall as the factor grows. The last test goes through a file on disk and the bill reader, so
 * that resolution, depth and looks are checked over the whole path.
 */
#include "BillReader.h"
#include "JpegEncoder.h"
#include "TempFiles.h"
#include "TestImages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

using namespace billscan;
using namespace billscan::test;

namespace {

TEST(JpegQuality, FactorMapsToQuality)
{
    // The quality is 100 minus the factor, held to 1..100: 24 gives 76, while -10 gives 100 and
    // 250 gives 1.
    const std::pair<int, int> cases[] = {{24, 76}, {30, 70}, {40, 60}, {0, 100}, {-10, 100}, {99, 1}, {250, 1}};
    for (auto [factor, quality] : cases)
        EXPECT_EQ(jpegQualityFromFactor(factor), quality) << factor;
}

// The quantisation tables a JPEG stream carries.
std::vector<std::array<int, 64>> quantTables(const QByteArray& jpeg)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    std::vector<std::array<int, 64>> tables;
    for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
        if (!table)
            break;
        // The tables belong to cinfo and go with jpeg_destroy_decompress, so their values are
        // copied out first.
        std::array<int, 64> values{};
        for (int i = 0; i < 64; ++i)
            values[size_t(i)] = table->quantval[i];
        tables.push_back(values);
    }
    jpeg_destroy_decompress(&cinfo);
    return tables;
}

TEST(JpegSave, FactorOneDrivesLuminanceFactorTwoChrominance)
{
    // Quality 76 scales by 48 percent, so (16 * 48 + 50) / 100 gives 8; quality 40 scales by 125
    // percent, so 17 becomes 21. Swapped factors would fail both checks.
    const Page page = *makePage(rgbPattern(64, 64), 200, 200);
    const auto tables = quantTables(encodeJpeg(page, 24, 60));
    ASSERT_EQ(tables.size(), 2u);
    // First entries of the standard tables (16 luminance, 17 chrominance),
    // scaled as libjpeg scales them for qualities 76 and 40.
    EXPECT_EQ(tables[0][0], (16 * jpeg_quality_scaling(76) + 50) / 100);
    EXPECT_EQ(tables[1][0], (17 * jpeg_quality_scaling(40) + 50) / 100);
}

TEST(JpegSave, LargerFactorGivesSmallerFile)
{
    const Page colour = *makePage(rgbPattern(400, 300), 200, 200);
    qsizetype previous = std::numeric_limits<qsizetype>::max();
    for (int factor : {5, 24, 30, 40, 70}) {
        const qsizetype size = encodeJpeg(colour, factor, factor).size();
        EXPECT_LT(size, previous) << factor;
        previous = size;
    }
    EXPECT_LT(encodeJpeg(colour, 24, 70).size(), encodeJpeg(colour, 24, 24).size());
    // A grey page has no chrominance, so factor two must leave its size alone.
    const Page grey = *makePage(greyPattern(400, 300), 200, 200);
    EXPECT_EQ(encodeJpeg(grey, 24, 70).size(), encodeJpeg(grey, 24, 24).size());
}

struct JpegCase {
    const char* name;
    QImage image;
    // JPEG has no one-bit form, so the bilevel page comes back at 8 bits.
    int reloadedDepth;
};

TEST(JpegSave, RoundTripKeepsResolutionAndLooks)
{
    QTemporaryDir dir;
    const JpegCase cases[] = {{"colour", rgbPattern(301, 211), 24},
                              {"grey", greyPattern(301, 211), 8},
                              {"bilevel", monoPattern(301, 211), 8}};
    for (const JpegCase& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
        // Unequal resolutions would show the two axes being swapped.
        const PagePtr page = makePage(c.image, 300, 150);
        // A JPEG holds one page: written again, it is replaced.
        for (int i = 0; i < 2; ++i)
            WriteThroughTemp(path, [&](const QString& file) { writeJpegFile(file, *page, 24, 24); });
        const PagePtr read = readBillPage(path, 1);
        EXPECT_EQ(read->bitDepth(), c.reloadedDepth) << c.name;
        EXPECT_EQ(read->xdpi, 300) << c.name;
        EXPECT_EQ(read->ydpi, 150) << c.name;
        EXPECT_LT(meanDifference(read->image, c.image), c.reloadedDepth == 24 ? 4.0 : 6.0) << c.name;
    }
}

} // namespace
