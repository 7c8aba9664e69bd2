// Barcode reading on images as the real world delivers them, against the
// library's own command-line reader (ZXingReader, default options) and
// zbarimg on the same image files; then reading and page clean-up on
// generated 300 dpi A4 bill pages, against zbarimg and ImageMagick's deskew,
// in one run.
//
// Real-world-like images: for each symbology bills carry, and for pages with
// no code, a piece of a bill under each condition of BarcodeFixtures.h
// (uneven light, faded thermal paper, 150 dpi, JPEG, blur, perspective, a
// stamp or pen strokes over the code, small codes, coloured paper, photos),
// a few seeds each, written as PNG files "<family>-<condition>-<seed>.png"
// with the expected text in a ".txt" beside (empty: no code). --images DIR
// reads such a folder instead (any images named "<family>-<anything>.png" or
// ".jpg" with a ".txt" beside; family "none" for images without a code).
// Prints, per family and per condition, right / wrong / missed for ours
// (GetBarcodeValue over the whole image, as over a search area, and
// ReadBarcodeTexts on the image as loaded), ZXingReader and zbarimg; every
// image a peer reads that GetBarcodeValue misses; every wrong read; the
// time per search.
//
// A4 pages: lines of print and a ruled table over the whole page; in the
// search area (the top-left 700 x 600 pixels) a code of one of the
// symbologies bills carry, in two sizes, clean, speckled, slanted by 3
// degrees, or both; some pages have no code (a bill's later pages). Each
// page once bilevel, once in colour. Prints, per page kind, GetBarcodeValue's
// time a page (best of 3 runs, the page as the scan handler hands it over),
// split into pages with and without a code; the
// clean-up steps' time a page; what GetBarcodeValue, zbarimg and zxing-cpp
// read on the same search areas saved as PNG. Then the clean-up steps file
// to file against ImageMagick's deskew, on a few skewed bilevel pages.
//
// Stress table (--stress N, in place of the real-world-like images): N
// images of each linear symbology, small and soft (Condition::SmallSoft:
// modules of 1 to 3 pixels, blur, JPEG, uneven light, a little
// perspective), each with a number of its own, and N without a code; the
// same tally, by family and by the module's width. --from SEED starts the
// seeds there instead of at 1: images no change was tuned on.
//
// usage: QT_QPA_PLATFORM=offscreen build/barcode_bench [--keep DIR] [--seeds N] [--images DIR]
//                                                      [--stress N [--from SEED]] [--no-pages] [--no-peers]
//        (after scripts/build)

#include "BarcodeFixtures.h"
#include "BarcodeReader.h"
#include "GetBarcodeValue.h"
#include "BillReader.h"
#include "BillWriter.h"
#include "PageOps.h"
#include "PageCleanup.h"

#include <ZXing/ReadBarcode.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace billscan;
using namespace billscan::test;
using ZXing::BarcodeFormat;

namespace {

// Page 1 of an image file; null when it cannot be read, as no page.
PagePtr loaded(const QString& file)
{
    try {
        return readBillPage(file, 1);
    } catch (const Failure&) {
        return nullptr;
    }
}

const QSize kPage(2480, 3508);
const double kDpi = 300;

struct Case {
    std::string name;
    Symbol symbol; // text empty: no code
    bool speckled = false;
    double slant = 0;
};

std::vector<Case> cases()
{
    struct Kind {
        const char* name;
        BarcodeFormat format;
        const char* text;
        int small, large;
    };
    const Kind kinds[] = {
        {"code128", BarcodeFormat::Code128, "BILL2024000123", 2, 3},
        {"code39", BarcodeFormat::Code39, "A2024123", 2, 3},
        {"code93", BarcodeFormat::Code93, "BILL93", 2, 3},
        {"codabar", BarcodeFormat::Codabar, "40156", 2, 4},
        {"ean13", BarcodeFormat::EAN13, "4006381333931", 2, 3},
        {"upca", BarcodeFormat::UPCA, "036000291452", 2, 3},
        {"itf", BarcodeFormat::ITF, "12345678901231", 2, 3},
        {"qr", BarcodeFormat::QRCode, "QR-BILL-2024-0001", 4, 6},
        {"datamatrix", BarcodeFormat::DataMatrix, "DM-2024-0001", 4, 6},
        {"pdf417", BarcodeFormat::PDF417, "PDF417-2024-1", 2, 3},
    };
    std::vector<Case> all;
    for (const Kind& k : kinds)
        for (const int module : {k.small, k.large})
            for (int variant = 0; variant < 4; ++variant) {
                Case c;
                c.symbol = {k.format, k.text, module};
                c.speckled = variant & 1;
                c.slant = variant & 2 ? 3.0 : 0.0;
                c.name = std::string(k.name) + "-m" + std::to_string(module) + (c.speckled ? "-speckled" : "")
                    + (c.slant != 0 ? "-slanted" : "");
                all.push_back(c);
            }
    for (int i = 0; i < 16; ++i)
        all.push_back({"none-" + std::to_string(i), {}, i % 4 == 1, 0});
    return all;
}

QImage grey(const Case& c, unsigned seed)
{
    QImage page = billPage(kPage.width(), kPage.height(), kDpi, seed);
    // The code is printed on paper kept clear for it, as on a bill.
    for (int y = 0; y < 330; ++y)
        std::fill_n(page.scanLine(y), 680, uchar(255));
    if (!c.symbol.text.empty()) {
        QImage symbol = symbolImage(c.symbol);
        if (c.slant != 0)
            symbol = rotated(symbol, c.slant);
        stamp(page, symbol, {40, 40});
    }
    if (c.speckled)
        addSpeckle(page, 0.01, 2, seed);
    return page;
}

PagePtr colourPage(const QImage& grey)
{
    // Slightly yellow paper, as scanned.
    QImage rgb(grey.size(), QImage::Format_RGB888);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* g = grey.constScanLine(y);
        uchar* d = rgb.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            d[3 * x] = uchar(g[x] * 250 / 255);
            d[3 * x + 1] = uchar(g[x] * 246 / 255);
            d[3 * x + 2] = uchar(g[x] * 232 / 255);
        }
    }
    auto page = std::make_shared<Page>();
    page->image = rgb;
    page->xdpi = page->ydpi = kDpi;
    return page;
}

template <typename F>
double bestMs(int runs, F&& f)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

struct Tally {
    int right = 0, wrong = 0, missed = 0, none = 0, falseRead = 0;
    void add(const QString& read, const QString& expected)
    {
        if (expected.isEmpty())
            (read.isEmpty() ? none : falseRead)++;
        else if (read.isEmpty())
            ++missed;
        else
            (read == expected ? right : wrong)++;
    }
    void print(const char* who) const
    {
        std::printf("  %-16s right %3d  wrong %d  missed %3d  | no code: nothing %d, something %d\n", who, right,
                    wrong, missed, none, falseRead);
    }
};

// zbarimg's reads of many files in one run, by file.
std::map<QString, std::vector<QString>> zbarReads(const QStringList& files, double* ms)
{
    QProcess zbar;
    QElapsedTimer t;
    t.start();
    zbar.start(QStringLiteral("zbarimg"), QStringList{QStringLiteral("--xml"), QStringLiteral("-q")} + files);
    zbar.waitForFinished(-1);
    *ms = double(t.nsecsElapsed()) / 1e6;
    std::map<QString, std::vector<QString>> reads;
    QXmlStreamReader xml(zbar.readAllStandardOutput());
    QString source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"source")
            source = xml.attributes().value(QStringLiteral("href")).toString();
        else if (xml.isStartElement() && xml.name() == u"data")
            reads[source].push_back(xml.readElementText());
    }
    return reads;
}

// zxing-cpp with its own settings but for downscaling (which aborts Debian's
// build on some of these pages): the first code it reports.
QString plainZxingRead(const QString& file)
{
    const QImage grey = QImage(file).convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, ZXing::DecodeHints().setTryDownscale(false)))
        if (r.isValid())
            return QString::fromStdString(r.text());
    return {};
}

QString expectedText(const Case& c)
{
    return QString::fromStdString(c.symbol.text);
}

// zbar reports Codabar with its start and stop characters, UPC-A as the
// EAN-13 it also is and UPC-E expanded to that EAN-13; the numbers are the
// same.
QString asWeReport(QString zbarText, const QString& expected)
{
    static const QString codabarEnds = QStringLiteral("ABCD");
    if (zbarText.size() == expected.size() + 2 && codabarEnds.contains(zbarText.front())
        && codabarEnds.contains(zbarText.back()))
        zbarText = zbarText.mid(1, zbarText.size() - 2);
    if (zbarText.size() == 13 && expected.size() == 12 && zbarText.startsWith(u'0'))
        zbarText = zbarText.mid(1);
    if (zbarText.size() == 13 && expected.size() == 8 && zbarText == u'0' + QString::fromStdString(expandedUpce(expected.toStdString())))
        zbarText = expected;
    return zbarText;
}

void a4Pages(const QString& dir)
{
    const std::vector<Case> all = cases();
    std::printf("%zu pages of 300 dpi A4 per kind (%zu with a code)\n\n", all.size(),
                size_t(std::count_if(all.begin(), all.end(), [](const Case& c) { return !c.symbol.text.empty(); })));

    for (const bool colour : {false, true}) {
        const char* kind = colour ? "colour" : "bilevel";
        double readWith = 0, readWithout = 0, worstRead = 0, stepOne = 0, stepTwo = 0;
        int with = 0, without = 0;
        Tally ours, oursOnCrops, zbar, zxing;
        QStringList crops;
        std::vector<const Case*> cropCase;
        unsigned seed = 1;
        for (const Case& c : all) {
            const QImage g = grey(c, seed++);
            const PagePtr page = colour ? colourPage(g) : pageOf(g, kDpi, 1);
            QString value;
            const double ms = bestMs(3, [&] {
                value = GetBarcodeValue(page, {});
            });
            (c.symbol.text.empty() ? readWithout : readWith) += ms;
            (c.symbol.text.empty() ? without : with)++;
            worstRead = std::max(worstRead, ms);
            ours.add(value, expectedText(c));
            if (value != expectedText(c))
                std::printf("  GetBarcodeValue on %s %s: read \"%s\"\n", kind, c.name.c_str(), qPrintable(value));

            stepOne += bestMs(2, [&] { (void)CleanupStepOne(page, 0); });
            stepTwo += bestMs(2, [&] { (void)CleanupStepTwo(page, 0.3f, 1); });

            // The search area as the first search sees it.
            const PagePtr area = bilevelPage(*croppedPage(*page, QRect(0, 0, 700, 600)));
            const QString file = QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(kind),
                                                                                   QString::fromStdString(c.name)));
            QImage crop = area->image;
            // So that it is read back at the resolution it had.
            crop.setDotsPerMeterX(int(std::lround(kDpi / 0.0254)));
            crop.setDotsPerMeterY(int(std::lround(kDpi / 0.0254)));
            crop.save(file);
            crops << file;
            cropCase.push_back(&c);
        }
        std::printf("%s pages\n", kind);
        std::printf("  GetBarcodeValue: %.2f ms a page with a code, %.2f ms without (worst %.1f)\n", readWith / with,
                    readWithout / without, worstRead);
        const double pages = double(all.size());
        std::printf("  clean-up: step one %.1f ms, step two %.1f ms, both %.1f ms a page\n", stepOne / pages,
                    stepTwo / pages, (stepOne + stepTwo) / pages);
        ours.print("GetBarcodeValue");

        // The same search areas from PNG files: ours and zbarimg.
        QElapsedTimer t;
        t.start();
        std::vector<QString> ourCropReads;
        for (const QString& file : crops) {
            ourCropReads.push_back(GetBarcodeValue(loaded(file), {0, 0, 0, 0}));
        }
        const double oursMs = double(t.nsecsElapsed()) / 1e6;
        double zbarMs = 0;
        const auto zbarByFile = zbarReads(crops, &zbarMs);
        int zbarSymbols = 0, ourSymbols = 0;
        for (size_t i = 0; i < size_t(crops.size()); ++i) {
            const Case& c = *cropCase[i];
            const QString expected = expectedText(c);
            const auto found = zbarByFile.find(crops[int(i)]);
            std::vector<QString> theirs = found == zbarByFile.end() ? std::vector<QString>{} : found->second;
            for (QString& text : theirs)
                text = asWeReport(text, expected);
            zbarSymbols += int(theirs.size());
            ourSymbols += !ourCropReads[i].isEmpty();
            oursOnCrops.add(ourCropReads[i], expected);
            const QString first = theirs.empty() ? QString() : theirs.front();
            zbar.add(first, expected);
            const bool theyRead = std::find(theirs.begin(), theirs.end(), expected) != theirs.end();
            if (theyRead && ourCropReads[i].isEmpty() && !expected.isEmpty())
                std::printf("  zbarimg reads, we miss: %s\n", c.name.c_str());
            if (!first.isEmpty() && !ourCropReads[i].isEmpty() && ourCropReads[i] != first)
                std::printf("  disagreement on %s: we read %s, zbarimg %s\n", c.name.c_str(),
                            qPrintable(ourCropReads[i]), qPrintable(first));
            const QString plain = plainZxingRead(crops[int(i)]);
            zxing.add(plain, expected);
            if (plain == expected && ourCropReads[i].isEmpty() && !expected.isEmpty())
                std::printf("  zxing-cpp as it comes reads, we miss: %s\n", c.name.c_str());
            if (!plain.isEmpty() && plain != expected)
                std::printf("  zxing-cpp as it comes reads %s on %s\n", qPrintable(plain), c.name.c_str());
        }
        std::printf("  search areas as PNG: symbols found: ours %d, zbarimg %d\n", ourSymbols, zbarSymbols);
        oursOnCrops.print("ours");
        zbar.print("zbarimg");
        zxing.print("zxing-cpp plain");
        std::printf("  time for the %lld files: ours %.0f ms (%.2f a file), zbarimg %.0f ms (%.2f a file); "
                    "ratio %.2f\n\n",
                    static_cast<long long>(crops.size()), oursMs, oursMs / double(crops.size()), zbarMs,
                    zbarMs / double(crops.size()), oursMs / zbarMs);
    }
    // Clean-up against ImageMagick's deskew, file to file, on skewed pages.
    {
        double ours = 0, magick = 0;
        int pages = 0;
        for (const double angle : {1.5, -2.5, 3.0, -0.8}) {
            const Case none{"none", {}, true, 0};
            const PagePtr page = pageOf(rotated(grey(none, 100 + unsigned(pages)), angle), kDpi, 1);
            const QString in = QDir(dir).filePath(QStringLiteral("skewed-%1.tif").arg(pages));
            const QString out = QDir(dir).filePath(QStringLiteral("straight-%1.tif").arg(pages));
            writeBill(in, {page});
            ours += bestMs(3, [&] {
                writeBill(out, {CleanupStepTwo(CleanupStepOne(loaded(in), 0), 0.3f, 1)});
            });
            magick += bestMs(3, [&] {
                QProcess::execute(QStringLiteral("/usr/bin/convert"),
                                  {in, QStringLiteral("-deskew"), QStringLiteral("40%"), QStringLiteral("+repage"),
                                   QStringLiteral("-compress"), QStringLiteral("Group4"), out});
            });
            ++pages;
        }
        std::printf("clean-up file to file, bilevel G4 TIFF, %d skewed pages: ours (load, both steps, save) %.0f ms a "
                    "page, ImageMagick (load, -deskew 40%%, save) %.0f ms a page; ratio %.2f\n",
                    pages, ours / pages, magick / pages, ours / magick);
    }
}

// --- real-world-like images ----------------------------------------------

struct Sample {
    QString file;
    QString family, condition;
    QString expected; // empty: no code
};

// Writes the image and its expected text into dir as --images expects them:
// "<family>-<condition>-<seed>.png" and ".txt".
Sample writeSample(const QString& dir, const QString& family, const QString& condition, unsigned seed,
                   const RealImage& real, const std::string& text)
{
    const QString base = QDir(dir).filePath(QStringLiteral("%1-%2-%3").arg(family, condition).arg(seed));
    QImage image = real.image;
    image.setDotsPerMeterX(int(std::lround(real.dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(real.dpi / 0.0254)));
    image.save(base + QStringLiteral(".png"));
    QFile txt(base + QStringLiteral(".txt"));
    if (txt.open(QIODevice::WriteOnly))
        txt.write(text.c_str());
    return {base + QStringLiteral(".png"), family, condition, QString::fromStdString(text)};
}

// The real-world-like images: every family under every condition.
std::vector<Sample> generateSamples(const QString& dir, int seeds)
{
    std::vector<Sample> samples;
    const auto write = [&](const char* family, const Symbol& symbol, Condition condition, unsigned seed) {
        samples.push_back(writeSample(dir, QLatin1String(family), QLatin1String(conditionName(condition)), seed,
                                      realWorldImage(symbol, condition, seed), symbol.text));
    };
    for (const Condition condition : allConditions())
        for (unsigned seed = 1; seed <= unsigned(seeds); ++seed) {
            for (const Family& f : barcodeFamilies())
                write(f.name, f.symbol, condition, seed);
            write("none", Symbol{}, condition, seed);
        }
    return samples;
}

// The stress table: small, soft photographed codes of the linear
// symbologies (Condition::SmallSoft), a different number for each seed,
// and as many images without a code; named by the module's width in
// pixels ("<family>-m1.5-<seed>": from 1.5 to under 2). Seeds from first on.
std::vector<Sample> generateStress(const QString& dir, int seeds, unsigned first)
{
    std::vector<Sample> samples;
    std::vector<Family> families;
    for (const Family& f : barcodeFamilies())
        if (ZXing::BarcodeFormats(BarcodeFormat::LinearCodes).testFlag(f.symbol.format))
            families.push_back(f);
    families.push_back({"none", Symbol{}});
    for (unsigned seed = first; seed < first + unsigned(seeds); ++seed)
        for (const Family& f : families) {
            Symbol symbol = f.symbol;
            if (!symbol.text.empty())
                symbol.text = randomNumber(symbol.format, seed);
            const RealImage real = realWorldImage(symbol, Condition::SmallSoft, seed);
            const QString width = QStringLiteral("m%1").arg(std::floor(real.dpi / 50) / 2, 0, 'f', 1);
            samples.push_back(writeSample(dir, QLatin1String(f.name), width, seed, real, symbol.text));
        }
    return samples;
}

std::vector<Sample> samplesIn(const QString& dir)
{
    std::vector<Sample> samples;
    const QFileInfoList files = QDir(dir).entryInfoList(
        {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.tif"),
         QStringLiteral("*.tiff")},
        QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        QFile txt(info.path() + u'/' + info.completeBaseName() + QStringLiteral(".txt"));
        if (!txt.open(QIODevice::ReadOnly))
            continue;
        const QStringList parts = info.completeBaseName().split(u'-');
        samples.push_back({info.filePath(), parts.value(0).toLower(),
                           parts.size() > 2 ? parts.value(1).toLower() : QStringLiteral("-"),
                           QString::fromUtf8(txt.readAll()).trimmed()});
    }
    return samples;
}

// ZXingReader on one file, default options, as its own process. Debian's
// build aborts on an assertion when it finds a code at two scales; such a
// file is read again with -noscale, as a user of the command would, and
// counted in *aborts. Texts it reports; *ms the time taken.
std::vector<QString> zxingReaderReads(const QString& file, double* ms, int* aborts)
{
    QElapsedTimer t;
    t.start();
    std::vector<QString> texts;
    for (const bool noscale : {false, true}) {
        QProcess reader;
        reader.start(QStringLiteral("ZXingReader"),
                     noscale ? QStringList{QStringLiteral("-noscale"), file} : QStringList{file});
        reader.waitForFinished(-1);
        for (const QByteArray& line : reader.readAllStandardOutput().split('\n'))
            if (line.startsWith("Text:")) {
                QString text = QString::fromUtf8(line.mid(5)).trimmed();
                if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
                    text = text.mid(1, text.size() - 2);
                texts.push_back(text);
            }
        if (reader.exitStatus() == QProcess::NormalExit)
            break;
        texts.clear();
        ++*aborts;
    }
    *ms = double(t.nsecsElapsed()) / 1e6;
    return texts;
}

// Right: the expected text among the reads and nothing else; wrong: any
// other text (for an image without a code: anything at all).
struct Score {
    int right = 0, wrong = 0, missed = 0;
    void add(const std::vector<QString>& reads, const QString& expected)
    {
        const bool other = std::any_of(reads.begin(), reads.end(), [&](const QString& r) { return r != expected; });
        if (other)
            ++wrong;
        else if (!reads.empty())
            ++right;
        else if (!expected.isEmpty())
            ++missed;
    }
    QString text() const { return QStringLiteral("%1/%2/%3").arg(right).arg(wrong).arg(missed); }
};

struct Row {
    int images = 0;
    Score getValue, readTexts, zxingReader, zbar;
};

void printTable(const char* title, const std::map<QString, Row>& rows)
{
    std::printf("\n%-16s %6s  %-12s %-12s %-12s %-12s   (right/wrong/missed)\n", title, "images", "GetBarcode",
                "ReadTexts", "ZXingReader", "zbarimg");
    Row all;
    for (const auto& [name, row] : rows) {
        std::printf("%-16s %6d  %-12s %-12s %-12s %-12s\n", qPrintable(name), row.images, qPrintable(row.getValue.text()),
                    qPrintable(row.readTexts.text()), qPrintable(row.zxingReader.text()), qPrintable(row.zbar.text()));
        all.images += row.images;
        for (auto [sum, part] : {std::pair{&all.getValue, &row.getValue}, std::pair{&all.readTexts, &row.readTexts},
                                 std::pair{&all.zxingReader, &row.zxingReader}, std::pair{&all.zbar, &row.zbar}}) {
            sum->right += part->right;
            sum->wrong += part->wrong;
            sum->missed += part->missed;
        }
    }
    std::printf("%-16s %6d  %-12s %-12s %-12s %-12s\n", "all", all.images, qPrintable(all.getValue.text()),
                qPrintable(all.readTexts.text()), qPrintable(all.zxingReader.text()), qPrintable(all.zbar.text()));
}

QString joined(const std::vector<QString>& texts)
{
    QStringList list;
    for (const QString& t : texts)
        list << t;
    return list.join(QStringLiteral(" | "));
}

void realWorld(const std::vector<Sample>& samples, bool peers)
{
    std::printf("%zu images\n", samples.size());
    for (const char* tool : {"ZXingReader", "zbarimg"})
        if (peers && QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            std::printf("%s is not installed (scripts/deps installs it): its column stays empty\n", tool);
    QStringList files;
    for (const Sample& s : samples)
        files << s.file;
    double zbarMs = 0, zxingMs = 0, getValueMs = 0, readTextsMs = 0, worstGetValue = 0, noCodeMs = 0;
    int noCode = 0, aborts = 0;
    const auto zbarByFile = peers ? zbarReads(files, &zbarMs) : std::map<QString, std::vector<QString>>{};
    std::map<QString, Row> byFamily, byCondition;
    std::vector<std::string> peerOnly, wrongReads;
    for (const Sample& s : samples) {
        // Ours as the scan handler reads a page: the whole image as the search
        // area.
        const PagePtr page = loaded(s.file);
        QElapsedTimer t;
        t.start();
        const QString value = GetBarcodeValue(page, {0, 0, 0, 0});
        const double ms = double(t.nsecsElapsed()) / 1e6;
        getValueMs += ms;
        worstGetValue = std::max(worstGetValue, ms);
        if (s.expected.isEmpty()) {
            noCodeMs += ms;
            ++noCode;
        }
        t.restart();
        const std::vector<QString> texts = page ? ReadBarcodeTexts(*page) : std::vector<QString>{};
        readTextsMs += double(t.nsecsElapsed()) / 1e6;
        double ms2 = 0;
        std::vector<QString> zxing = peers ? zxingReaderReads(s.file, &ms2, &aborts) : std::vector<QString>{};
        zxingMs += ms2;
        const auto found = zbarByFile.find(s.file);
        std::vector<QString> zbar = found == zbarByFile.end() ? std::vector<QString>{} : found->second;
        for (QString& text : zbar)
            text = asWeReport(text, s.expected);
        for (QString& text : zxing)
            text = asWeReport(text, s.expected);

        const std::vector<QString> ours = value.isEmpty() ? std::vector<QString>{} : std::vector<QString>{value};
        for (Row* row : {&byFamily[s.family], &byCondition[s.condition]}) {
            ++row->images;
            row->getValue.add(ours, s.expected);
            row->readTexts.add(texts, s.expected);
            row->zxingReader.add(zxing, s.expected);
            row->zbar.add(zbar, s.expected);
        }
        const QString name = QFileInfo(s.file).fileName();
        const auto reads = [&](const std::vector<QString>& r) {
            return !s.expected.isEmpty() && std::find(r.begin(), r.end(), s.expected) != r.end();
        };
        if (value != s.expected && (reads(zxing) || reads(zbar)))
            peerOnly.push_back(QStringLiteral("  %1: %2%3 (we read \"%4\")")
                                   .arg(name, reads(zxing) ? QStringLiteral("ZXingReader ") : QString(),
                                        reads(zbar) ? QStringLiteral("zbarimg") : QString(), value)
                                   .toStdString());
        for (const auto& [who, r] : {std::pair{"GetBarcodeValue", ours}, std::pair{"ReadBarcodeTexts", texts},
                                     std::pair{"ZXingReader", zxing}, std::pair{"zbarimg", zbar}})
            if (std::any_of(r.begin(), r.end(), [&](const QString& x) { return x != s.expected; }))
                wrongReads.push_back(QStringLiteral("  %1 on %2: \"%3\"").arg(QLatin1String(who), name, joined(r)).toStdString());
    }
    printTable("family", byFamily);
    printTable("condition", byCondition);
    std::printf("\nread by a peer, missed by GetBarcodeValue (%zu):\n", peerOnly.size());
    for (const std::string& line : peerOnly)
        std::printf("%s\n", line.c_str());
    std::printf("\nwrong reads (%zu):\n", wrongReads.size());
    for (const std::string& line : wrongReads)
        std::printf("%s\n", line.c_str());
    std::printf("\nZXingReader aborted on %d images (read again with -noscale)\n", aborts);
    const double n = double(samples.size());
    std::printf("\ntime a search: GetBarcodeValue %.1f ms (worst %.1f; %.1f on images without a code), "
                "ReadBarcodeTexts %.1f ms, ZXingReader %.1f ms a process, zbarimg %.1f ms a file in one process\n\n",
                getValueMs / n, worstGetValue, noCode ? noCodeMs / noCode : 0.0, readTextsMs / n, zxingMs / n,
                zbarMs / n);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    QString dir = tmp.path(), images;
    int seeds = 3, stress = 0;
    unsigned firstSeed = 1;
    bool pages = true, peers = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--keep") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QStringLiteral("--images") && i + 1 < args.size())
            images = args[++i];
        else if (args[i] == QStringLiteral("--seeds") && i + 1 < args.size())
            seeds = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--stress") && i + 1 < args.size())
            stress = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--from") && i + 1 < args.size())
            firstSeed = unsigned(std::max(1, args[++i].toInt()));
        else if (args[i] == QStringLiteral("--no-pages"))
            pages = false;
        else if (args[i] == QStringLiteral("--no-peers"))
            peers = false;
        else {
            std::fprintf(stderr, "usage: barcode_bench [--keep DIR] [--seeds N] [--images DIR] [--stress N [--from SEED]] [--no-pages] [--no-peers]\n");
            return 2;
        }
    }
    QDir().mkpath(dir);
    if (!images.isEmpty()) {
        std::printf("images of %s\n", qPrintable(images));
        realWorld(samplesIn(images), peers);
    } else if (stress > 0) {
        std::printf("stress table: small, soft linear codes, seeds %u to %u\n", firstSeed,
                    firstSeed + unsigned(stress) - 1);
        realWorld(generateStress(dir, stress, firstSeed), peers);
    } else {
        std::printf("real-world-like images, %d seeds\n", seeds);
        realWorld(generateSamples(dir, seeds), peers);
    }
    if (pages)
        a4Pages(dir);
    return 0;
}
