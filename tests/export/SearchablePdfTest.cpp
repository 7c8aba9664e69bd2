#include "BillReader.h"
#include "ExportFixtures.h"
#include "GlyphlessFont.h"
#include "PageWriters.h"
#include "PdfARules.h"
#include "PdfBillWriter.h"

#include <QRawFont>
#include <QRegularExpression>
#include <QtEndian>

namespace billscan::test {

namespace {

const QString kFixtureBill = QStringLiteral(BILLSCAN_TEST_DATA "/pdf/bill.tif");
// What the export wrote of kFixtureBill before it could add text.
const QString kFixturePdf = QStringLiteral(BILLSCAN_TEST_DATA "/pdf/bill-export.pdf");

// The pages of a bill as the export prepares them: stored pages carried over.
std::vector<PdfImage> PagesOf(const QString& bill)
{
    const PdfWriter g4(PdfCompression::Group4, kPdfJpegFactor, kPdfJpegFactor);
    const PdfWriter jpeg(PdfCompression::Jpeg, kPdfJpegFactor, kPdfJpegFactor);
    std::vector<PdfImage> pages;
    BillReader reader(bill);
    for (int page = 1; page <= reader.pageCount(); ++page) {
        reader.seek(page);
        const StoredPage stored = *reader.stored();
        pages.push_back((stored.bitDepth > 1 ? jpeg : g4).image(stored));
    }
    return pages;
}

void WritePdf(const QString& path, const std::vector<PdfImage>& pages, const PdfDocumentOptions& options,
              const std::vector<const PageText*>& texts = {})
{
    PdfBillWriter writer(path, options);
    for (size_t i = 0; i < pages.size(); ++i)
        writer.add(pages[i], i < texts.size() ? texts[i] : nullptr);
    writer.finish();
}

PdfDocumentOptions Archive(int offsetMinutes = 8 * 60)
{
    PdfDocumentOptions o;
    o.archive = true;
    o.title = QStringLiteral("发票0042");
    o.created = QDateTime(QDate(2026, 12, 14), QTime(20, 30, 5), Qt::OffsetFromUTC, offsetMinutes * 60);
    o.creator = QStringLiteral("billscan 0.1");
    return o;
}

// An A4 page at 150 dpi with two lines of Chinese and English words and one
// of a character beyond the BMP; boxes as an OCR gives them, divided by
// `shrink` to stand for an OCR run on a smaller copy of the page.
PageText BillWords(int shrink)
{
    const auto word = [shrink](const char* text, int left, int top, int width, int height, int baseline) {
        return PageWord{QString::fromUtf8(text), left / shrink, top / shrink, width / shrink, height / shrink,
                        baseline / shrink};
    };
    PageText t;
    t.width = 1240 / shrink;
    t.height = 1754 / shrink;
    t.words = {
        word("供应商", 100, 120, 240, 80, 190),     word("Invoice", 400, 120, 260, 60, 180),
        word("No.", 700, 124, 90, 56, 180),         word("¥1,234.50", 100, 300, 330, 76, 364),
        word("2026-12-14", 600, 304, 380, 60, 364), word("𠮷野家", 100, 500, 240, 80, 570),
    };
    return t;
}

PdfImage BilevelA4()
{
    const PdfWriter g4(PdfCompression::Group4, kPdfJpegFactor, kPdfJpegFactor);
    return g4.image(*MakePage(Kind::Bilevel, 1240, 1754, 150));
}

QImage Render(const QString& pdf, int page, const QString& prefix)
{
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-f"),
                                         QString::number(page), QStringLiteral("-l"), QString::number(page),
                                         QStringLiteral("-singlefile"), pdf, prefix});
    return QImage(prefix + QStringLiteral(".ppm"));
}

struct WordBox {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The boxes pdftotext gives each word it reads, in points from the top left.
std::map<QString, WordBox> WordBoxes(const QString& pdf)
{
    std::map<QString, WordBox> boxes;
    const QString html = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        boxes[m.captured(5)] = {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                m.captured(4).toDouble()};
    }
    return boxes;
}

} // namespace

class SearchablePdf : public ProgramFolderTest {};

// Without the option the writer and the export give the bytes they always
// gave; a page text without words changes nothing either.
TEST_F(SearchablePdf, OptionOffKeepsTodaysBytes)
{
    const QByteArray today = readFile(kFixturePdf);
    ASSERT_FALSE(today.isEmpty());
    const std::vector<PdfImage> pages = PagesOf(kFixtureBill);
    WritePdf(path("default.pdf"), pages, {});
    EXPECT_EQ(readFile(path("default.pdf")), today);
    const PageText noWords{200, 120, {}};
    WritePdf(path("no-words.pdf"), pages, {}, {&noWords, &noWords, &noWords});
    EXPECT_EQ(readFile(path("no-words.pdf")), today);
    ASSERT_TRUE(SaveToPDF(kFixtureBill, path("export.pdf")));
    EXPECT_EQ(readFile(path("export.pdf")), today);
}

struct LayerCase {
    const char* name;
    bool archive;
    int shrink;          // the OCR's page is this many times smaller than the image
    int offsetMinutes;   // of the creation time from UTC
};
void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class SearchablePdfLayer : public SearchablePdf, public ::testing::WithParamInterface<LayerCase> {};

// The words come back from the file in reading order, as one search would
// find them, each over its place on the page, from a sound file whose font
// is embedded with its map to Unicode.
TEST_P(SearchablePdfLayer, WordsReadBackInOrderOverTheirBoxes)
{
    for (const char* tool : {"qpdf", "pdftotext", "pdffonts"}) {
        if (!HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    const LayerCase& c = GetParam();
    const PageText words = BillWords(c.shrink);
    const QString pdf = path("words.pdf");
    PdfDocumentOptions options = c.archive ? Archive(c.offsetMinutes) : PdfDocumentOptions{};
    WritePdf(pdf, {BilevelA4()}, options, {&words});

    int exit = -1;
    const QString check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &exit);
    EXPECT_EQ(exit, 0) << check.toStdString();

    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                                                               QStringLiteral("-")});
    qsizetype at = -1;
    for (const char* expected : {"供应商", "Invoice No.", "¥1,234.50", "2026-12-14", "𠮷野家"}) {
        const qsizetype found = text.indexOf(QString::fromUtf8(expected));
        EXPECT_GT(found, at) << expected << " in\n" << text.toStdString();
        at = std::max(at, found);
    }

    // Points are pixels * 72 / 150: 0.48.
    const std::map<QString, WordBox> boxes = WordBoxes(pdf);
    const std::pair<QString, WordBox> expected[] = {
        {QStringLiteral("Invoice"), {400 * 0.48, 120 * 0.48, 660 * 0.48, 180 * 0.48}},
        {QStringLiteral("2026-12-14"), {600 * 0.48, 304 * 0.48, 980 * 0.48, 364 * 0.48}},
    };
    for (const auto& [word, box] : expected) {
        ASSERT_TRUE(boxes.count(word)) << word.toStdString();
        const WordBox& got = boxes.at(word);
        const double height = box.yMax - box.yMin;
        EXPECT_NEAR(got.xMin, box.xMin, 1.0) << word.toStdString();
        EXPECT_NEAR(got.xMax, box.xMax, 0.04 * (box.xMax - box.xMin)) << word.toStdString();
        EXPECT_NEAR(got.yMin, box.yMin, 0.25 * height) << word.toStdString();
        EXPECT_NEAR(got.yMax, box.yMax, 0.4 * height) << word.toStdString();
    }

    const QStringList fonts = RunTool(QStringLiteral("pdffonts"), {pdf}).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(fonts.size(), 3) << fonts.join(u'\n').toStdString();
    const QStringList f = fonts[2].simplified().split(u' ');
    EXPECT_EQ(f[0], QString::fromLatin1(kGlyphlessName));
    EXPECT_EQ(f[f.size() - 5], QStringLiteral("yes")) << "embedded: " << fonts[2].toStdString();
    EXPECT_EQ(f[f.size() - 3], QStringLiteral("yes")) << "ToUnicode: " << fonts[2].toStdString();

    if (c.archive) {
        EXPECT_EQ(PdfARuleViolations(pdf), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(, SearchablePdfLayer,
                         ::testing::Values(LayerCase{"archive", true, 1, 8 * 60},
                                           LayerCase{"archive, OCR on half size", true, 2, 8 * 60},
                                           LayerCase{"archive, west of UTC", true, 1, -(5 * 60 + 30)},
                                           LayerCase{"archive, UTC", true, 1, 0}, LayerCase{"plain", false, 1, 0}));

// The text layer goes over the pages as they are: G4 stays CCITT, JPEG stays
// DCT, and every page renders to the same pixels with words as without.
TEST_F(SearchablePdf, TextLayerLeavesThePagesAlone)
{
    if (!HaveTool("pdftoppm") || !HaveTool("pdfimages"))
        GTEST_SKIP() << "pdftoppm or pdfimages is not installed";
    const std::vector<PdfImage> pages = PagesOf(kFixtureBill);
    std::vector<PageText> texts;
    for (const PdfImage& page : pages)
        texts.push_back({page.width, page.height, {{QStringLiteral("供应商Invoice"), 4, 4, page.width / 2, 16, 18}}});
    WritePdf(path("plain.pdf"), pages, {});
    WritePdf(path("words.pdf"), pages, Archive(), {&texts[0], &texts[1], &texts[2]});

    const QStringList rows = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path("words.pdf")})
                                 .split(u'\n', Qt::SkipEmptyParts)
                                 .mid(2);
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[i].simplified().split(u' ')[8], i == 0 ? QStringLiteral("ccitt") : QStringLiteral("jpeg"));
    for (int page = 1; page <= 3; ++page) {
        const QImage plain = Render(path("plain.pdf"), page, path("plain"));
        ASSERT_FALSE(plain.isNull());
        EXPECT_EQ(Render(path("words.pdf"), page, path("words")), plain) << "page " << page;
    }
}

// The font is a whole TrueType file that a font engine loads: its checksum
// adds up, the space is glyph 1, and a glyph is as wide as the PDF says.
TEST(GlyphlessFont, IsATrueTypeFontAFontEngineLoads)
{
    const QByteArray font = glyphlessTrueType();
    EXPECT_LT(font.size(), 1024);
    quint32 sum = 0;
    for (qsizetype i = 0; i + 4 <= font.size(); i += 4)
        sum += qFromBigEndian<quint32>(font.constData() + i);
    EXPECT_EQ(sum, 0xB1B0AFBAu);
    const QRawFont raw(font, kGlyphlessAdvance);
    ASSERT_TRUE(raw.isValid());
    EXPECT_EQ(raw.unitsPerEm(), 1000);
    const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral(" "));
    ASSERT_EQ(glyphs, QList<quint32>{1});
    EXPECT_NEAR(raw.advancesForGlyphIndexes(glyphs).constFirst().x(), kGlyphlessAdvance, 1);
    EXPECT_NEAR(raw.ascent(), kGlyphlessAscent, 1);
}

struct Mutation {
    const char* name;
    QByteArray from;   // replaced by `to`, of the same length, where it first occurs
    QByteArray to;
    const char* rule;  // the rule that must fire; none for the file as written
};
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.name; }

class PdfARules : public SearchablePdf, public ::testing::WithParamInterface<Mutation> {};

// Our archive output keeps the rules, with or without words; each rule
// fires on a file broken where it looks.
TEST_P(PdfARules, FireOnTheFileBrokenWhereTheyLook)
{
    if (!HaveTool("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    const Mutation& m = GetParam();
    const PageText words = BillWords(1);
    WritePdf(path("a.pdf"), {BilevelA4(), PagesOf(kFixtureBill)[2]}, Archive(), {&words});
    QByteArray bytes = readFile(path("a.pdf"));
    ASSERT_EQ(m.from.size(), m.to.size());
    if (!m.from.isEmpty()) {
        const qsizetype at = bytes.indexOf(m.from);
        ASSERT_GE(at, 0) << m.from.toStdString();
        bytes.replace(at, m.from.size(), m.to);
    }
    writeFile(path("b.pdf"), bytes);
    const QStringList broken = PdfARuleViolations(path("b.pdf"));
    if (!m.rule) {
        EXPECT_EQ(broken, QStringList());
        return;
    }
    const QString rule = QLatin1String(m.rule) + u':';
    EXPECT_TRUE(std::any_of(broken.begin(), broken.end(), [&](const QString& line) { return line.startsWith(rule); }))
        << broken.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , PdfARules,
    ::testing::Values(
        Mutation{"as written", "", "", nullptr},
        Mutation{"PDF 2.0 header", "%PDF-1.7", "%PDF-2.0", "header"},
        Mutation{"text line for binary marker", "%\xE2\xE3\xCF\xD3", "%abcd", "header"},
        Mutation{"no file ID", "/ID [", "/XD [", "id"},
        Mutation{"no output intent", "/OutputIntents", "/OutputIntentZ", "intent"},
        Mutation{"grey profile for an RGB page", "/N 3 /Alternate", "/N 1 /Alternate", "intent"},
        Mutation{"metadata not XML", "/Subtype /XML", "/Subtype /XMZ", "metadata"},
        Mutation{"XMP without PDF/A identification", "http://www.aiim.org/pdfa/ns/id/",
                 "http://www.aiim.org/pdfa/ns/xx/", "xmp"},
        Mutation{"XMP packet with bytes", "id=\"W5M0MpCehiHzreSzNTczkc9d\"", "bytes=\"9\" id=\"W5M0MpCehiHzre\"", "xmp"},
        Mutation{"Info date not XMP's", "/CreationDate (D:2026", "/CreationDate (D:2025", "info"},
        Mutation{"Info time zone not XMP's", "+08'00') /ModDate", "+09'00') /ModDate", "info"},
        Mutation{"title not Info's", "发票0042</rdf:li>", "发票0043</rdf:li>", "info"},
        Mutation{"font not embedded", "/FontFile2", "/FontFileX", "font"},
        Mutation{"soft mask", "/Type /XObject", "/SMask 1 0 R  ", "transparency"},
        Mutation{"interpolated image", "/Type /XObject /Subtype /Image /Width", "/Subtype/Image/Interpolate true/Width",
                 "interpolate"},
        Mutation{"LZW stream", "/Filter /FlateDecode", "/Filter /LZWDecode  ", "lzw"},
        Mutation{"no end of line before endstream", "\nendstream", " endstream", "stream"}));

} // namespace billscan::test
