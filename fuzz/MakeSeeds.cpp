// Writes the seed corpora of the fuzz targets into OUT/<target>/: bills,
// image files, JPEG streams, kept files and data.ini, all made by the
// program's own writers from small generated pages, so that every target
// starts from inputs that reach deep into its reader.
//
// Usage: billscan-fuzz-seeds OUT

#include "BarcodeFixtures.h"
#include "BillWriter.h"
#include "FuzzFixtures.h"
#include "FuzzSupport.h"
#include "JpegEncoder.h"
#include "KeptPages.h"
#include "Settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

using namespace billscan;
using namespace billscan::fuzz;

namespace {

// Set once in main before the seed functions run; seed() builds each target's folder under it.
QString gOut;

// Stops the run when the file cannot be opened, so that a store or writer that left nothing behind
// does not turn into an empty seed.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// The target's folder is made on first use; a seed of the same name from an earlier run is
// replaced.
void seed(const QString& target, const QString& name, const QByteArray& bytes)
{
    const QString folder = gOut + u'/' + target;
    QDir().mkpath(folder);
    writeBytes(folder + u'/' + name, bytes);
}

// Encodes in memory, with no scratch file: the buffer writes straight into `bytes`. A format Qt
// cannot write here aborts the run.
QByteArray imageFile(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, format).write(image))
        std::abort();
    return bytes;
}

// Each call goes through the same scratch file, so the bytes are read back at once, and only after
// commit().
QByteArray billOf(const std::vector<std::pair<PagePtr, TiffCompression>>& pages)
{
    const QString path = scratchFolder() + QStringLiteral("/seed.tif");
    BillWriter writer(path);
    for (const auto& [page, compression] : pages)
        writer.add(*page, compression, 60);
    writer.commit();
    return readAll(path);
}

// The same stream with an odd or even number of bytes, by a comment of one
// byte after SOI where it has the other.
QByteArray withParity(QByteArray stream, bool odd)
{
    // Five bytes are an odd number, so adding them flips the parity: 1000 bytes asked to be odd
    // become 1005, while 1001 stay as they are. The segment is the marker FF FE, a length of 3
    // that counts its own two bytes, and one byte of text. The size is given because the literal
    // holds a zero byte, at which a plain conversion would stop.
    if ((stream.size() % 2 == 1) != odd)
        stream.insert(2, QByteArray("\xff\xfe\x00\x03x", 5));
    return stream;
}

// Each file goes to both targets, since both write their input as 100001.tif and open it with
// BillReader. The PNG, BMP and JPEG seeds therefore reach the branch for bills that are not TIFF,
// whatever their names here say.
void billSeeds()
{
    const QString path = scratchFolder() + QStringLiteral("/sample.tif");
    writeSampleBill(path);
    const QList<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("three-pages.tif"), readAll(path)},
        {QStringLiteral("g4.tif"), billOf({{samplePage(96, 40, QImage::Format_Mono, 300), TiffCompression::Group4}})},
        {QStringLiteral("deflate-grey.tif"),
         billOf({{samplePage(24, 20, QImage::Format_Grayscale8), TiffCompression::Deflate}})},
        {QStringLiteral("full-chroma.tif"),
         billOf({{samplePage(33, 17, QImage::Format_RGB888), TiffCompression::JpegFullChroma}})},
        {QStringLiteral("page.png"), imageFile(sampleImage(30, 20, QImage::Format_Grayscale8), "png")},
        {QStringLiteral("page.bmp"), imageFile(sampleImage(20, 12, QImage::Format_RGB888), "bmp")},
        {QStringLiteral("page.jpg"), encodeJpeg(*samplePage(24, 16, QImage::Format_RGB888), 40, 40)},
    };
    for (const auto& [name, bytes] : files) {
        seed(QStringLiteral("bill_reader"), name, bytes);
        seed(QStringLiteral("pdf_writer"), name, bytes);
    }
}

// Each sample page gives four seeds for the JPEG target, one for each value of the top two bits,
// and two for the kept pages.
void jpegSeeds()
{
    struct Stream {
        const char* name;
        PagePtr page;
        int factor;
    };
    const Stream streams[] = {
        {"grey", samplePage(40, 32, QImage::Format_Grayscale8), 20},
        {"colour", samplePage(48, 32, QImage::Format_RGB888), 20},
        {"colour-coarse", samplePage(32, 48, QImage::Format_RGB888), 70},
        {"colour-odd", samplePage(37, 21, QImage::Format_RGB888), 40},
    };
    for (const Stream& s : streams) {
        // The target reads its first byte back as 10 + the low six bits and the top two bits less
        // one. For turn 3 the byte is 30 | 192 = 222, giving factor 40 and a turn of 2; turn 1
        // gives 0, which the target replaces by 2.
        const QByteArray stream = encodeJpeg(*s.page, s.factor, s.factor);
        // First byte: factor 40 - 10, and each of the turns.
        for (int turn = 0; turn < 4; ++turn)
            seed(QStringLiteral("jpeg"), QStringLiteral("%1-turn%2").arg(QString::fromLatin1(s.name)).arg(turn),
                 char(30 | (turn << 6)) + stream);
        // A kept page image: sealed by the target (odd size) or as the store keeps it (even).
        const QString batch = scratchFolder() + QStringLiteral("/Batchs");
        QDir().mkpath(batch);
        const KeptPages pages(batch);
        // Coded anew with factor 40, the one the kept-pages target gives its PdfWriter.
        const QByteArray forPdf = encodeJpeg(*s.page, 40, 40);
        seed(QStringLiteral("kept_pages"), QStringLiteral("%1-stream").arg(QString::fromLatin1(s.name)),
             withParity(forPdf, true));
        // The target goes by the size of its whole input, so here the parity of the file as the
        // store writes it is what counts. The key is the one the target looks up, and the next
        // stream is kept under it too, so the file is read back straight away.
        pages.keepImage(kFuzzKey, withParity(forPdf, false));
        seed(QStringLiteral("kept_pages"), QStringLiteral("%1-file").arg(QString::fromLatin1(s.name)),
             readAll(pages.imagePath(kFuzzKey)));
    }
}

void keptSeeds()
{
    const QString batch = scratchFolder() + QStringLiteral("/Batchs");
    QDir().mkpath(batch);
    PageText text;
    text.width = 1240;
    text.height = 1754;
    // Every box lies within the 1240 x 1754 page, as the target demands: the second word ends at
    // 400 + 260 = 660. The last word begins with a character of four UTF-8 bytes, which a QString
    // holds as a surrogate pair, so the text layer meets one.
    text.words = {{QStringLiteral("供应商"), 100, 120, 240, 80, 190},
                  {QStringLiteral("Invoice"), 400, 120, 260, 60, 180},
                  {QStringLiteral("¥1,234.50"), 100, 300, 330, 76, 364},
                  {QString::fromUtf8("\xf0\xa0\xae\xb7野家"), 100, 500, 240, 80, 0}};
    const KeptPages results(batch);
    results.keepWords(kFuzzKey, text);
    seed(QStringLiteral("kept_words"), QStringLiteral("words"), readAll(results.wordsPath(kFuzzKey)));
    // A page with a size but no words. It is kept under the same key, hence the first file is read
    // before this call.
    results.keepWords(kFuzzKey, PageText{64, 48, {}});
    seed(QStringLiteral("kept_words"), QStringLiteral("none"), readAll(results.wordsPath(kFuzzKey)));
}

void iniSeeds()
{
    const QString ini = scratchFolder() + QStringLiteral("/seed.ini");
    SettingsSnapshot s;
    s.scanType = kScanTypeItems[1];
    s.dpi = QStringLiteral("300");
    s.showScanDlg = 1;
    s.commitFolder = QStringLiteral("/home/clerk/导出/");
    s.compression = 0;
    s.outputType = 2;
    s.pageNums = 2;
    s.searchablePdf = 1;
    s.ocrLeft = 600;
    s.ocrTop = 500;
    SaveSettings(ini, s);
    seed(QStringLiteral("ini"), QStringLiteral("saved"), readAll(ini));
    // What SaveSettings would not be asked to write: blanks around names and values, a comment, a
    // fraction, a negative and a large number, and a second Scanner section with another DPI.
    seed(QStringLiteral("ini"), QStringLiteral("by-hand"),
         "; edited by hand\r\n[ scanner ]\r\n DPI = 200 \r\nScanType=彩色\r\n[Splite]\r\nPageNums=1.5\r\n"
         "[OCR_Area]\r\nLeft=-12\r\nTop=99999\r\n[Scanner]\r\nDPI=400\r\n");
}

// Header as FuzzBarcode reads it, then the grey or bilevel pixels.
void barcodeSeeds()
{
    const test::Symbol symbols[] = {{ZXing::BarcodeFormat::Code128, "100001", 2, 30},
                                    {ZXing::BarcodeFormat::QRCode, "100001", 3, 0},
                                    {ZXing::BarcodeFormat::EAN13, "6901234567892", 2, 30}};
    int n = 0;
    for (const test::Symbol& symbol : symbols) {
        const QImage drawn = test::symbolImage(symbol);
        // Width and height travel as one byte each, holding the value less one, so 256 is the most
        // that fits: a symbol 300 wide is cut to 256 and sent as 255.
        const int width = std::min(256, drawn.width());
        const int height = std::min(256, drawn.height());
        QImage grey = test::blankPage(width, height);
        test::stamp(grey, drawn, {0, 0});
        for (const bool mono : {false, true}) {
            const QImage image = mono ? grey.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither)
                                      : grey;
            QByteArray bytes;
            bytes += char(mono ? 0 : 1);
            bytes += char(width - 1);
            bytes += char(height - 1);
            // Whole bytes for the pixels of a row, without the padding QImage adds to reach a
            // multiple of four. A row 33 wide takes (33 + 7) / 8 = 5 bytes at one bit a pixel and
            // 33 at eight, where the scan line itself has 36.
            const qsizetype rowBytes = (image.depth() * width + 7) / 8;
            for (int y = 0; y < height; ++y)
                bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
            seed(QStringLiteral("barcode"), QStringLiteral("symbol%1%2").arg(n).arg(mono ? "-mono" : ""), bytes);
        }
        ++n;
    }
}

// Lowest byte first, whatever the machine's own order: 54 becomes 36 00 00 00.
QByteArray littleEndian32(quint32 v)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((v >> (8 * i)) & 0xff);
    return bytes;
}

// A header of an uncompressed BMP (54 bytes) claiming width x height.
QByteArray bmpHeader(quint32 width, quint32 height, quint16 bits)
{
    // In order: the signature, file size and reserved fields left zero, the offset of the pixels
    // (54), the size of the info header (40), width, height, one plane, the bit depth, and the
    // rest zero, which includes compression 0. No pixels follow.
    return "BM" + QByteArray(8, '\0') + littleEndian32(54) + littleEndian32(40) + littleEndian32(width)
        + littleEndian32(height) + QByteArray("\x01\x00", 2) + char(bits & 0xff) + char(bits >> 8)
        + QByteArray(24, '\0');
}

// PNG numbers are big-endian, so the first byte is the one shifted down by 24. Depth 8 and colour
// type 2 claim RGB, and the end chunk follows the header with no image data between.
QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr(13, '\0');
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = char(width >> (24 - 8 * i));
        ihdr[4 + i] = char(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;
    ihdr[9] = 2;
    return QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16) + ihdr + QByteArray(4, '\0')
        + QByteArray("\x00\x00\x00\x00IEND\x00\x00\x00\x00", 12);
}

// Inputs that once made a reader misbehave: run under the sanitizers with
// every other seed, they keep the faults from coming back.
void regressionSeeds()
{
    // BMP sizes are signed: 0x80000000 reads as -2147483648.
    seed(QStringLiteral("bill_reader"), QStringLiteral("bmp-negative-width.tif"),
         bmpHeader(0x80000000u, 0x7FFFFFFF, 0xFFFF));
    // A negative height means rows stored from the top down, and this one has no positive
    // counterpart in 32 bits.
    seed(QStringLiteral("bill_reader"), QStringLiteral("bmp-huge.tif"), bmpHeader(0x7FFFFFFF, 0x80000000u, 0xFFFF));
    seed(QStringLiteral("bill_reader"), QStringLiteral("png-huge.tif"), pngHeader(0xFFFFFFFFu, 0xFFFFFFFFu));
    // A grey stream whose frame header names quantisation table 29.
    QByteArray grey = encodeJpeg(*samplePage(16, 16, QImage::Format_Grayscale8), 40, 40);
    // From the marker: two bytes of marker, two of length, one of precision, four of height and
    // width, one for the component count, then the component's id and sampling. Its table number
    // is thus at offset 12, where baseline JPEG allows 0 to 3.
    const qsizetype sof = grey.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        std::abort();
    grey[sof + 12] = 29;
    seed(QStringLiteral("jpeg"), QStringLiteral("table-29"), char(30) + grey);
    // Odd, so that the target keeps it under a good seal and the stream gets as far as the PDF
    // writer.
    seed(QStringLiteral("kept_pages"), QStringLiteral("table-29"), withParity(grey, true));
    // Top plus height is 4294967200, which wraps to -96 in 32 bits and would pass for a bottom
    // edge above the page's 100.
    seed(QStringLiteral("kept_words"), QStringLiteral("bottom-overflows"),
         "billscan-page-text 1\n" + kFuzzKey.toLatin1()
             + "\n100 100\n10 2147483600 30 2147483600 0 word\nend 1\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    // Must come before the application object, which picks its platform plugin as it is built;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);   // the barcode fixtures draw text
    gOut = QString::fromLocal8Bit(argv[1]);
    billSeeds();
    jpegSeeds();
    keptSeeds();
    iniSeeds();
    barcodeSeeds();
    regressionSeeds();
    return 0;
}
