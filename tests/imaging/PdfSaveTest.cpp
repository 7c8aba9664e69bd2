/*
 * Saves generated pages as PDF through PdfWriter and judges the result from outside, by the bytes
 * on disk and by what pdfinfo, pdfimages, qpdf and pdftoppm make of it. The tests share only small
 * helpers: one writes a page, one parses an image listing, one renders a page back to pixels for
 * comparison with the source pattern. Each test works in its own temporary directory, so no PDF
 * passes from one to another. A missing tool that a test cannot do without mostly skips it rather
 * than failing it.
 */
#include "BillReader.h"
#include "PdfWriter.h"
#include "TestImages.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace billscan;
using namespace billscan::test;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body. Past
// it, the optional result can be dereferenced.
#define REQUIRE_TOOL(result, program)                                                      \
    if (!(result))                                                                         \
        GTEST_SKIP() << program << " is not installed";

// The page of image at dpi into the PDF at path, at JPEG factor 24.
void savePdf(const QString& path, const QImage& image, double dpi, bool append,
             PdfCompression compression = PdfCompression::Group4)
{
    // Each call builds a new writer, so an append can learn about the earlier pages only from the
    // file itself.
    PdfWriter(compression, 24, 24).save(path, *makePage(image, dpi, dpi), append);
}

// Image rows of `pdfimages -list`: {encoding, colour space} per image.
std::vector<std::pair<QString, QString>> pdfImages(const ToolResult& list)
{
    std::vector<std::pair<QString, QString>> images;
    const QStringList lines = QString::fromUtf8(list.output).split('\n');
    // The first two lines are the column heads and the rule below them. Runs of padding are
    // collapsed before splitting, so columns can be picked by index; the empty piece after the
    // last newline has too few fields and is dropped.
    for (const QString& line : lines.mid(2)) {
        const QStringList f = line.simplified().split(' ');
        if (f.size() > 8)
            images.emplace_back(f[8], f[5]); // enc, color
    }
    return images;
}

// Returns a null image both when pdftoppm is missing and when it fails. With -singlefile the
// output name carries no page number, so each call in the same directory overwrites the last
// render.
QImage renderPage(const QString& pdf, int page, int dpi, const QString& dir)
{
    const QString prefix = QDir(dir).filePath(QStringLiteral("render"));
    const auto run = runTool(QStringLiteral("pdftoppm"),
                             {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-mono"),
                              QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                              QString::number(page), QStringLiteral("-singlefile"), pdf, prefix});
    if (!run || run->exitCode != 0)
        return {};
    return QImage(prefix + QStringLiteral(".pbm"));
}

TEST(PdfSave, A4PageHasA4MediaBoxAndRendersAsScanned)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a4.pdf"));
    savePdf(path, monoPattern(2480, 3508), 300, false);
    const auto info = runTool(QStringLiteral("pdfinfo"), {path});
    REQUIRE_TOOL(info, "pdfinfo");
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"))
            .match(QString::fromUtf8(info->output));
    ASSERT_TRUE(size.hasMatch()) << info->output.toStdString();
    // 2480 pixels at 300 dpi are 2480 / 300 * 72 = 595.2 points, and 3508 are 841.92.
    EXPECT_NEAR(size.captured(1).toDouble(), 595.0, 1.0);
    EXPECT_NEAR(size.captured(2).toDouble(), 842.0, 1.0);

    // Rendered at the scan's own 300 dpi, one image pixel falls on one output pixel, which makes
    // an exact comparison possible.
    const QImage rendered = renderPage(path, 1, 300, dir.path());
    ASSERT_FALSE(rendered.isNull());
    EXPECT_TRUE(samePixels(rendered, monoPattern(2480, 3508)));
}

// Pages of every kind appended one by one: after each save the file is a
// complete, valid PDF; earlier bytes never change, and each append writes
// about what the page alone would take.
TEST(PdfSave, AppendsIncrementallyAndStaysValid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bill.pdf"));
    const QString single = dir.filePath(QStringLiteral("single.pdf"));
    struct Step {
        QImage image;
        PdfCompression compression;
        QString encoding;
        QString colour;
    };
    // The compression asked for is not always the one expected: a grey page under Group4 still
    // comes out as JPEG, and a bilevel page under Jpeg becomes a grey JPEG.
    const std::vector<Step> steps = {
        {monoPattern(850, 1100), PdfCompression::Group4, QStringLiteral("ccitt"), QStringLiteral("-")}, // stencil
        {greyPattern(850, 1100), PdfCompression::Group4, QStringLiteral("jpeg"), QStringLiteral("gray")},
        {rgbPattern(850, 1100), PdfCompression::Jpeg, QStringLiteral("jpeg"), QStringLiteral("rgb")},
        {monoPattern(850, 1100), PdfCompression::Jpeg, QStringLiteral("jpeg"), QStringLiteral("gray")},
    };
    // Empty for the first page, whose prefix check therefore holds trivially; from the second page
    // on it has force.
    QByteArray before;
    for (size_t i = 0; i < steps.size(); ++i) {
        savePdf(path, steps[i].image, 100, true, steps[i].compression);
        const QByteArray after = readFile(path);
        EXPECT_TRUE(after.startsWith(before)) << "page " << i + 1 << " rewrote earlier bytes";
        // The first page is left out because it starts the file, so there is no append to measure.
        // For the others, the growth may differ from a one-page file of the same image by less
        // than 300 bytes.
        if (i > 0) {
            savePdf(single, steps[i].image, 100, false, steps[i].compression);
            const qsizetype pageAlone = readFile(single).size();
            const qsizetype added = after.size() - before.size();
            EXPECT_LT(std::abs(added - pageAlone), 300) << "page " << i + 1;
        }
        before = after;

        const auto check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        REQUIRE_TOOL(check, "qpdf");
        // qpdf exits with a code other than 0 for warnings too, so a file it merely had to
        // complain about fails here.
        EXPECT_EQ(check->exitCode, 0) << check->output.toStdString();
    }

    const auto info = runTool(QStringLiteral("pdfinfo"), {path});
    REQUIRE_TOOL(info, "pdfinfo");
    // The newline in the pattern keeps a count such as 40 from passing as 4.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+4\\n")).match(QString::fromUtf8(info->output)).hasMatch())
        << info->output.toStdString();
    const auto list = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    REQUIRE_TOOL(list, "pdfimages");
    const auto images = pdfImages(*list);
    // Fatal on a mismatch, since the loop below indexes both lists by page.
    ASSERT_EQ(images.size(), steps.size()) << list->output.toStdString();
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(images[i].first, steps[i].encoding) << "page " << i + 1;
        EXPECT_EQ(images[i].second, steps[i].colour) << "page " << i + 1;
    }
}

// Black stays black: the G4 image renders at its own resolution to exactly
// the page's pixels, both when encoded here and when copied from a scan.
TEST(PdfSave, BilevelPagesRenderPixelExact)
{
    // Asked up front because renderPage gives the same null image for a missing tool as for a
    // failed render.
    if (!runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-v")}))
        GTEST_SKIP() << "pdftoppm is not installed";
    QTemporaryDir dir;
    // 411 is not a multiple of 8, so each row ends in a partly used byte, where padding bits could
    // show up as pixels.
    const QImage mono = monoPattern(411, 293);
    const QString scan = dir.filePath(QStringLiteral("scan.tif"));
    TiffPage fixture = bilevelTiffPage(mono, COMPRESSION_CCITTFAX4);
    fixture.xres = fixture.yres = 150.0;
    writeTiff(scan, {fixture});

    const QString path = dir.filePath(QStringLiteral("bw.pdf"));
    savePdf(path, mono, 150, false);
    const PagePtr scanned = readBillPage(scan, 1);
    // Must hold before the search below: an empty byte array is contained in every file, so that
    // check would then prove nothing.
    ASSERT_FALSE(scanned->g4Data.isEmpty());
    PdfWriter(PdfCompression::Group4, 24, 24).save(path, *scanned, true);
    EXPECT_TRUE(readFile(path).contains(scanned->g4Data));

    // Page 1 was encoded from pixels, page 2 carries the scan's own G4 bytes; both must render to
    // the same image.
    for (int page : {1, 2}) {
        const QImage rendered = renderPage(path, page, 150, dir.path());
        ASSERT_FALSE(rendered.isNull());
        EXPECT_TRUE(samePixels(rendered, mono)) << "page " << page;
    }
}

TEST(PdfSave, NotAppendingReplacesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bill.pdf"));
    // Two pages first, so that the final count of 1 can only come from replacing: a third append
    // would give 3.
    savePdf(path, greyPattern(100, 100), 100, true);
    savePdf(path, greyPattern(100, 100), 100, true);
    savePdf(path, rgbPattern(100, 100), 100, false);
    const auto info = runTool(QStringLiteral("pdfinfo"), {path});
    REQUIRE_TOOL(info, "pdfinfo");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")).match(QString::fromUtf8(info->output)).hasMatch());
}

TEST(PdfSave, RefusesToAppendToOtherFiles)
{
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.pdf"));
    savePdf(ours, monoPattern(64, 64), 100, false);
    const QByteArray valid = readFile(ours);

    std::vector<std::pair<QString, QByteArray>> others = {
        {QStringLiteral("text"), QByteArray("Bill 4711, total 12.00, paid in full, thank you very much\n")},
        {QStringLiteral("cut"), valid.left(valid.size() * 3 / 4)},
        {QStringLiteral("tiff"), QByteArray("II*\0", 4) + QByteArray(200, '\0')},
    };
    // The same pages rewritten with cross-reference streams: valid, not ours.
    const QString compact = dir.filePath(QStringLiteral("compact.pdf"));
    const auto rewrite = runTool(QStringLiteral("qpdf"),
                                 {QStringLiteral("--object-streams=generate"), ours, compact});
    // Without qpdf only this case is left out; the other files are still tried.
    if (rewrite && rewrite->exitCode == 0)
        others.emplace_back(QStringLiteral("xref stream"), readFile(compact));

    for (const auto& [name, content] : others) {
        const QString path = dir.filePath(QStringLiteral("other.pdf"));
        writeFile(path, content);
        try {
            savePdf(path, monoPattern(64, 64), 100, true);
            ADD_FAILURE() << name.toStdString() << ": append succeeded";
        } catch (const Failure& e) {
            EXPECT_EQ(e.code(), kImagNotOurPdf) << name.toStdString();
        }
        // Checked after every attempt: a refusal must also leave the file byte for byte as it was.
        EXPECT_EQ(readFile(path), content) << name.toStdString();
    }
}

} // namespace
