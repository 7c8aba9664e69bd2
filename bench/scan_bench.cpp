// Page handling through the real page handler, as a scan run does it: each
// 300 dpi A4 page is shown, optionally cleaned up, its barcode read on the
// search area and the bill written (G4 for bilevel pages, JPEG for colour,
// each file flushed to the disk). Prints ms a page and pages a second
// against the budget: a bilevel page at ten times the speed of a 160 ppm
// duplex scanner (under 19 ms), a colour page under 120 ms, clean-up adding at
// most 100 ms (on straight pages, and on pages fed askew, which it turns);
// and what a sheet fed upside down costs (its code found at the bottom-right
// corner, the page turned before it is written), and a page with no code
// (both corners searched in vain: an unrecognised bill).
//
// usage: scan_bench [PAGES_PER_CASE]

#include "Globals.h"
#include "GetBarcodeValue.h"
#include "PageCleanup.h"
#include "PageOps.h"
#include "BillAssembler.h"
#include "PageTransfer.h"
#include "SaneSource.h"
#include "ScannerDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstdio>
#include <unistd.h>
#include <random>

using namespace billscan;

namespace {

constexpr int kW = 2480, kH = 3508;

QImage Barcode(const std::string& text)
{
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(10).encode(text, 0, 0);
    QImage img(bits.width() * 3, 120, QImage::Format_Grayscale8);
    img.fill(255);
    for (int x = 0; x < img.width(); ++x)
        if (bits.get(x / 3, 0))
            for (int y = 0; y < img.height(); ++y)
                img.scanLine(y)[x] = 0;
    return img;
}

PagePtr ScannedPage(bool colour, int number, std::mt19937& rng, double degrees = 0, bool code = true)
{
    QImage img(kW, kH, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        std::uniform_int_distribution<int> word(20, 160), gap(12, 30);
        for (int y = 700; y < kH - 250; y += 48)
            for (int x = 200; x < kW - 300;) {
                const int w = word(rng);
                p.fillRect(x, y, w, 28, colour ? QColor::fromHsv(int(rng() % 360), 160, 110) : QColor(40, 40, 40));
                x += w + gap(rng);
            }
        if (code)
            p.drawImage(120, 150, Barcode("BX" + std::to_string(100000 + number)));
    }
    if (degrees != 0) {   // a sheet fed askew: what clean-up's turn is for
        QImage askew(img.size(), img.format());
        askew.fill(Qt::white);
        QPainter p(&askew);
        p.translate(kW / 2.0, kH / 2.0);
        p.rotate(degrees);
        p.translate(-kW / 2.0, -kH / 2.0);
        p.drawImage(0, 0, img);
        p.end();
        img = askew;
    }
    if (colour) {
        std::uniform_int_distribution<int> n(-6, 6);
        for (int y = 0; y < kH; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < kW * 3; ++x)
                row[x] = uchar(std::clamp(row[x] + n(rng), 0, 255));
        }
    }
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = 300;
    page->image = colour ? img : img.convertToFormat(QImage::Format_Mono, {qRgb(255, 255, 255), qRgb(0, 0, 0)}, Qt::ThresholdDither);
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Distinct numbers: a page of a number already in the batch would go the
    // rescan way (the earlier bill to the trash), which a run rarely does.
    const int pages = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    QTemporaryDir dir;
    InitProgramFolder(dir.path());
    gAppTitle = kAppTitle;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg"))));
    // Each case's pages are made when it starts and dropped when it ends:
    // holding every case's colour pages at once (a gigabyte) changes how the
    // allocator hands out the clean-up's page buffers, and with it the
    // figures.
    enum class Kind { Straight, Askew, UpsideDown, NoCode };
    const auto makePages = [pages](bool colour, Kind kind) {
        std::mt19937 rng(colour ? 11 : 7);
        std::vector<PagePtr> made;
        for (int i = 0; i < pages; ++i) {
            const double askew = kind == Kind::Askew ? (i % 2 ? 1.5 : -2.0) : 0.0;
            PagePtr page = ScannedPage(colour, i, rng, askew, kind != Kind::NoCode);
            made.push_back(kind == Kind::UpsideDown ? rotatedPage(*page, 180) : page);
        }
        return made;
    };
    struct Case {
        const char* name;
        bool colour;
        Kind kind;
        std::int16_t pagesPerBill;
        bool cleanup;
        double budgetMs;
    };
    const Case cases[] = {
        {"bilevel, 1 page a bill", false, Kind::Straight, 1, false, 19},
        {"bilevel, 2 pages a bill", false, Kind::Straight, 2, false, 19},
        {"colour, 1 page a bill", true, Kind::Straight, 1, false, 120},
        {"colour, 2 pages a bill", true, Kind::Straight, 2, false, 120},
        {"bilevel, clean-up on", false, Kind::Straight, 1, true, 119},
        {"colour, clean-up on", true, Kind::Straight, 1, true, 220},
        {"bilevel askew, clean-up", false, Kind::Askew, 1, true, 119},
        {"colour askew, clean-up", true, Kind::Askew, 1, true, 220},
        // Both corners searched: the top-left as fed, then the bottom-right
        // turned, where a sheet fed upside down has its code.
        {"bilevel, fed upside down", false, Kind::UpsideDown, 1, false, 19},
        {"colour, fed upside down", true, Kind::UpsideDown, 1, false, 120},
        {"bilevel, no code", false, Kind::NoCode, 1, false, 19},
        {"colour, no code", true, Kind::NoCode, 1, false, 120},
    };
    std::printf("%-26s %9s %9s %9s %8s %s\n", "300 dpi A4 pages", "ms/page", "pages/s", "budget", "ratio", "bills read");
    for (const Case& c : cases) {
        const QString batch = dir.filePath(QStringLiteral("Batchs-%1").arg(&c - cases));
        QDir().mkpath(batch);
        const std::vector<PagePtr> source = makePages(c.colour, c.kind);
        AssemblyOptions options;
        options.batchFolder = batch;
        options.pagesPerBill = c.pagesPerBill;
        options.cleanup = c.cleanup;
        BillAssembler assembler(options);
        assembler.startRun();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < pages; ++i) {
            if (assembler.add(source[size_t(i)]).failed()) {
                std::fprintf(stderr, "scan_bench: a page was not stored (see the log in %s)\n", qPrintable(dir.path()));
                return 1;
            }
        }
        const double ms = timer.nsecsElapsed() / 1e6 / pages;
        const int recognised = int(QDir(batch).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
        const int bills = int(QDir(batch).entryList(QDir::Files).size());
        std::printf("%-26s %9.1f %9.1f %9.0f %8.2f %d of %d\n", c.name, ms, 1000.0 / ms, c.budgetMs, ms / c.budgetMs,
                    recognised, bills);
    }

    // What a page costs to come from the scanner worker: its rows copied
    // into a sealed memory file there (on the worker's own core, while the
    // program handles the page before), and mapped here, on the thread that
    // handles pages. Every row is read once, as the page handler reads it.
    std::printf("\n%-26s %9s %9s %9s %8s\n", "from the scanner worker", "worker ms", "program", "budget", "ratio");
    for (const bool colour : {false, true}) {
        std::mt19937 rng(3);
        PagePtr page = ScannedPage(colour, 1, rng);
        if (!colour)
            page = bilevelPage(*page);
        double workerMs = 0, programMs = 0;
        unsigned sum = 0;
        for (int i = 0; i < pages; ++i) {
            QElapsedTimer timer;
            timer.start();
            PageHeader header;
            const int fd = SealedPageFile(*page, header);
            workerMs += timer.nsecsElapsed() / 1e6;
            timer.restart();
            const PagePtr mapped = MappedPage(header, fd);
            ::close(fd);
            if (!mapped) {
                std::fprintf(stderr, "scan_bench: a page did not cross from the worker\n");
                return 1;
            }
            for (int y = 0; y < mapped->image.height(); ++y)
                sum += mapped->image.constScanLine(y)[y % mapped->image.bytesPerLine()];
            programMs += timer.nsecsElapsed() / 1e6;
        }
        const double budget = colour ? 120 : 19;
        std::printf("%-26s %9.2f %9.2f %9.0f %8.3f%s\n", colour ? "colour page (26 MB)" : "bilevel page (1 MB)",
                    workerMs / pages, programMs / pages, budget, programMs / pages / budget, sum == 1 ? " " : "");
    }

    // The whole way, against SANE's own frontend on the same driver and
    // pages: the demo scanner's feeder of ten colour sheets at 300 dpi (its
    // largest, 200 x 200 mm, 16 MB a sheet) through the scanner worker, and
    // scanimage writing them to files.
    const QString demo = QCoreApplication::applicationDirPath() + QStringLiteral("/sane");
    if (QFileInfo::exists(demo + QStringLiteral("/dll.conf"))
        && !QStandardPaths::findExecutable(QStringLiteral("scanimage")).isEmpty()) {
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(demo));
        const std::vector<std::pair<QString, QVariant>> settings = {
            {QStringLiteral("source"), QStringLiteral("Automatic Document Feeder")},
            {QStringLiteral("mode"), QStringLiteral("Color")}, {QStringLiteral("depth"), 8},
            {QStringLiteral("test-picture"), QStringLiteral("Color pattern")}, {QStringLiteral("resolution"), 300},
            {QStringLiteral("br-x"), 200.0}, {QStringLiteral("br-y"), 200.0}};
        struct Preset : ScannerDialog {
            std::vector<std::pair<QString, QVariant>> settings;
            bool edit(const QString&, std::vector<ScannerOption>& options, const Apply& apply) override
            {
                for (const auto& [name, value] : settings)
                    for (const ScannerOption& o : options)
                        if (o.name == name) {
                            ScannerOption edited = o;
                            edited.value = value;
                            options = apply(edited);
                            break;
                        }
                return true;
            }
        } preset;
        preset.settings = settings;
        double oursMs = 0, theirsMs = 0;
        int got = 0;
        const int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            SaneSource source(dir.filePath(QStringLiteral("scanner.ini")));
            source.setDialog(&preset);
            source.setShowDialog(true);
            source.chooseDevice(QStringLiteral("test:0"));
            QElapsedTimer timer;
            timer.start();
            source.open();
            got = 0;
            source.acquire([&got](PagePtr page, bool*) { got += page && !page->image.isNull(); });
            source.close();
            oursMs += timer.nsecsElapsed() / 1e6;
            QStringList args{QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--batch=") + dir.filePath(QStringLiteral("p%d.pnm"))};
            for (const auto& [name, value] : settings) {
                // scanimage spells the scan area -x and -y.
                const QString flag = name == u"br-x" ? QStringLiteral("-x")
                    : name == u"br-y"                ? QStringLiteral("-y")
                                                     : QStringLiteral("--") + name;
                args << flag << value.toString();
            }
            QProcess scanimage;
            scanimage.setStandardOutputFile(QProcess::nullDevice());
            scanimage.setStandardErrorFile(dir.filePath(QStringLiteral("scanimage.log")));
            timer.restart();
            scanimage.start(QStringLiteral("scanimage"), args);
            scanimage.waitForFinished(120000);
            theirsMs += timer.nsecsElapsed() / 1e6;
        }
        std::printf("\n%-34s %9s %12s %8s\n", "demo feeder, colour 300 dpi", "ours ms", "scanimage ms", "ratio");
        std::printf("%-34s %9.1f %12.1f %8.2f   (%d sheets a run, ms a sheet, %d runs)\n", "a sheet, through the worker",
                    oursMs / rounds / std::max(got, 1), theirsMs / rounds / 10, (oursMs / std::max(got, 1)) / (theirsMs / 10),
                    got, rounds);
    }
    return 0;
}
