// Encode and load times of a 300 dpi A4 page through the imaging library, for
// choosing the TIFF compression of colour pages against the page budget.
//
// Run after scripts/build:  QT_QPA_PLATFORM=offscreen build/imaging_encode [folder for the files]
//
// The page is synthetic but scan-like: white paper with a little sensor noise,
// lines of dark "text", a colour logo and a tinted table band. Noise matters:
// lossless codecs do far better on clean synthetic pixels than on scans.

#include "BillReader.h"
#include "BillWriter.h"
#include "JpegEncoder.h"
#include "PageOps.h"
#include "PdfWriter.h"
#include "TempFiles.h"
#include "TiffRotate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>
#include <vector>

using namespace billscan;

namespace {

QImage scanLikePage()
{
    const int w = 2480, h = 3508;
    QImage image(w, h, QImage::Format_RGB888);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-4, 4);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        const bool textLine = (y / 50) % 2 == 0 && y > 600 && y < 3200 && (y % 50) > 12;
        const bool band = y > 1800 && y < 2100;
        for (int x = 0; x < w; ++x) {
            int r = 250, g = 248, b = 242; // paper
            if (band) {
                r = 225;
                g = 235;
                b = 250;
            }
            if (textLine && x > 200 && x < 2280 && ((x / 7 + y / 9) % 5 == 0 || (x * 13 + y * 7) % 31 < 4)
                && (x / 180) % 4 != 3) {
                r = g = b = 30;
            }
            const int dx = x - 400, dy = y - 300;
            if (dx * dx + dy * dy < 150 * 150) {
                r = 200;
                g = 30;
                b = 40;
            }
            row[3 * x] = uchar(std::clamp(r + noise(random), 0, 255));
            row[3 * x + 1] = uchar(std::clamp(g + noise(random), 0, 255));
            row[3 * x + 2] = uchar(std::clamp(b + noise(random), 0, 255));
        }
    }
    return image;
}

double medianMs(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double timeMs(F&& f, int runs = 5)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return medianMs(times);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(folder);

    auto page = std::make_shared<Page>();
    page->image = scanLikePage();
    page->xdpi = page->ydpi = 300;
    const PagePtr bilevel = bilevelPage(*page);
    // The factor the scanner path's pages are written at.
    const int quality = jpegQualityFromFactor(24);

    enum class Into { Tiff, Jpeg, Pdf };
    struct Case {
        const char* name;
        PagePtr page;
        Into format;
        TiffCompression compression;
    };
    const Case cases[] = {
        {"colour TIFF JPEG (factor 24)", page, Into::Tiff, TiffCompression::Jpeg},
        {"colour TIFF JPEG full chroma (back page)", page, Into::Tiff, TiffCompression::JpegFullChroma},
        {"colour TIFF Deflate level 1", page, Into::Tiff, TiffCompression::Deflate},
        {"colour JPEG file (factors 24+24)", page, Into::Jpeg, TiffCompression::Jpeg},
        {"colour PDF page (DCT)", page, Into::Pdf, TiffCompression::Jpeg},
        {"bilevel TIFF G4 (encode)", bilevel, Into::Tiff, TiffCompression::Group4},
        {"bilevel PDF page (G4 encode)", bilevel, Into::Pdf, TiffCompression::Group4},
    };
    std::printf("%-36s %10s %12s\n", "300 dpi A4 page", "ms", "bytes");
    for (const Case& c : cases) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(c.name).replace(' ', '_'));
        const double ms = timeMs([&] {
            switch (c.format) {
            case Into::Tiff: {
                BillWriter writer(path);
                writer.add(*c.page, c.compression, quality);
                writer.commit();
                break;
            }
            case Into::Jpeg:
                WriteThroughTemp(path, [&](const QString& file) { writeJpegFile(file, *c.page, 24, 24); });
                break;
            case Into::Pdf:
                PdfWriter(PdfCompression::Group4, 24, 24).save(path, *c.page, false);
                break;
            }
        });
        std::printf("%-36s %10.1f %12lld\n", c.name, ms, QFileInfo(path).size());
    }

    // Loading: page 1 of a colour JPEG-in-TIFF bill and of a G4 bill.
    for (const auto& [name, source] :
         {std::pair{"load colour TIFF JPEG", "colour_TIFF_JPEG_(factor_24)"},
          std::pair{"load bilevel TIFF G4", "bilevel_TIFF_G4_(encode)"}}) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(source));
        bool read = false;
        const double ms = timeMs([&] {
            try {
                read = readBillPage(path, 1) != nullptr;
            } catch (const Failure&) {
                read = false;
            }
        });
        std::printf("%-36s %10.1f %12s\n", name, ms, read ? "ok" : "FAILED");
    }

    // Copying a scanned G4 page into a PDF: no encode.
    {
        const PagePtr scanned = readBillPage(QDir(folder).filePath(QStringLiteral("bilevel_TIFF_G4_(encode)")), 1);
        const QString path = QDir(folder).filePath(QStringLiteral("g4_copy.pdf"));
        const double ms = timeMs([&] { PdfWriter(PdfCompression::Group4, 24, 24).save(path, *scanned, false); });
        std::printf("%-36s %10.1f %12lld\n", "bilevel PDF page (G4 copied)", ms, QFileInfo(path).size());
    }
    // Turning one page of a bill with the viewer's "保存": the page in the
    // file, the bill's size after. A JPEG page turned left is turned on its
    // coefficients; turned right (its last MCU row is partial) it is stored
    // as Deflate-coded pixels, without loss.
    {
        const QString dir = QDir(folder).absolutePath();
        const QString fresh = dir + QStringLiteral("/turn_source.tif");
        const QString bill = dir + QStringLiteral("/turn_bill.tif");
        {
            BillWriter writer(fresh);
            writer.add(*page, TiffCompression::Jpeg, quality);
            writer.add(*bilevel, TiffCompression::Group4, quality);
            writer.commit();
        }
        std::printf("%-36s %10lld\n", "bill: colour JPEG page + G4 page", QFileInfo(fresh).size());
        for (const auto& [name, pageNumber, turns] :
             {std::tuple{"turn JPEG page left (exact)", 1, 1}, std::tuple{"turn JPEG page right (Deflate)", 1, -1},
              std::tuple{"turn G4 page", 2, 1}}) {
            std::vector<double> times;
            for (int run = 0; run < 5; ++run) {
                QFile::remove(bill);
                QFile::copy(fresh, bill);
                QElapsedTimer t;
                t.start();
                rotateTiffPage(bill, pageNumber, turns);
                times.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf("%-36s %10.1f %12lld\n", name, medianMs(times), QFileInfo(bill).size());
        }
    }
    return 0;
}
