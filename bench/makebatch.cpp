// Generates a batch of bills for the export benchmark: 300 dpi A4 pages,
// mostly bilevel (G4) with some grey and colour (JPEG) pages, 1 to 3 pages a
// bill, written the way the scanner path writes them.
//
// usage: makebatch FOLDER BILLS [PAGES_OF_ONE_BILL]
//   with PAGES_OF_ONE_BILL, writes a single bilevel bill of that many pages.

#include "ImageControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>
#include <random>

using namespace billscan;

namespace {

constexpr int kW = 2480, kH = 3508;

PagePtr TextPage(std::mt19937& rng, int kind)
{
    QImage img(kW, kH, kind == 2 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        std::uniform_int_distribution<int> word(20, 160), gap(12, 30), grey(0, 90);
        // Lines of "words": the structure a printed bill has.
        for (int y = 250; y < kH - 250; y += 48) {
            for (int x = 200; x < kW - 300;) {
                const int w = word(rng);
                const QColor c = kind == 2 ? QColor::fromHsv(int(rng() % 360), 180, 120) : QColor(grey(rng), grey(rng), grey(rng));
                p.fillRect(x, y, w, 28, c);
                x += w + gap(rng);
            }
        }
        p.setPen(QPen(Qt::black, 4));
        p.drawRect(150, 150, kW - 300, kH - 300);
        if (kind != 0)
            p.fillRect(300, 2600, 1200, 600, QColor(150, 170, 200));
    }
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = 300;
    if (kind == 0)
        page->image = img.convertToFormat(QImage::Format_Mono, {qRgb(255, 255, 255), qRgb(0, 0, 0)},
                                          Qt::ThresholdDither);
    else
        page->image = img;
    return page;
}

bool WriteBill(const QString& path, const std::vector<PagePtr>& pages)
{
    ImageControl c;
    for (size_t i = 0; i < pages.size(); ++i) {
        c.setDib(pages[i]);
        c.setSavePath(path);
        c.setSaveFormat(SaveFormat::Tiff);
        c.setTiffCompression(pages[i]->bitDepth() == 1 ? TiffCompression::Group4 : TiffCompression::Jpeg);
        c.setAppendOnSave(i > 0);
        try {
            c.save();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "makebatch: %s\n", e.what());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: makebatch FOLDER BILLS [PAGES_OF_ONE_BILL]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    std::mt19937 rng(42);
    // A few distinct pages, reused: generating is not what is measured.
    std::vector<PagePtr> bilevel, grey, colour;
    for (int i = 0; i < 4; ++i)
        bilevel.push_back(TextPage(rng, 0));
    grey.push_back(TextPage(rng, 1));
    colour.push_back(TextPage(rng, 2));

    if (argc >= 4) {
        const int pages = std::atoi(argv[3]);
        std::vector<PagePtr> all;
        for (int i = 0; i < pages; ++i)
            all.push_back(bilevel[size_t(i) % bilevel.size()]);
        return WriteBill(folder + QStringLiteral("/LONG.tif"), all) ? 0 : 1;
    }

    const int bills = std::atoi(argv[2]);
    for (int b = 0; b < bills; ++b) {
        std::vector<PagePtr> pages;
        const int n = 1 + int(rng() % 3);
        for (int i = 0; i < n; ++i) {
            const int r = int(rng() % 10);   // 80 % bilevel, 10 % grey, 10 % colour
            pages.push_back(r < 8 ? bilevel[rng() % bilevel.size()] : r == 8 ? grey[0] : colour[0]);
        }
        if (!WriteBill(folder + QStringLiteral("/%1.tif").arg(100000 + b), pages))
            return 1;
    }
    return 0;
}
