// Generates a batch of bills for the export benchmark: 300 dpi A4 pages.
//
// usage: makebatch FOLDER BILLS            80 % bilevel (G4), the rest grey or
//                                          colour JPEG, 1 to 3 pages a bill
//        makebatch FOLDER BILLS --mixed    a third of the pages grey or colour
//                                          JPEG with scanner noise, 1 to 10 pages
//        makebatch FOLDER 1 PAGES          one bilevel bill of PAGES pages
//        makebatch FOLDER walk             the small batch the window walk
//                                          uses: 1001 bilevel, 1002 colour
//                                          with printed words,
//                                          1003 bilevel + colour, 1004 three
//                                          pages, one unrecognised bill

#include "BillWriter.h"

#include <QGuiApplication>
#include <QDir>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

using namespace billscan;

namespace {

constexpr int kW = 2480, kH = 3508;

PagePtr TextPage(std::mt19937& rng, int kind, bool noise = false)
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
    if (noise && kind != 0) {
        // Sensor noise: what makes real scans cost JPEG coders their time.
        std::uniform_int_distribution<int> n(-10, 10);
        for (int y = 0; y < img.height(); ++y) {
            uchar* row = img.scanLine(y);
            const int bytes = img.width() * (kind == 2 ? 3 : 1);
            for (int x = 0; x < bytes; ++x)
                row[x] = uchar(std::clamp(row[x] + n(rng), 0, 255));
        }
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

// A copy of a grey or colour page made a page of its own by a row of dots
// in its bottom margin that spells serial. Scanned pages all differ, and what
// is prepared ahead of an export is kept per page content: copies of one
// page would share it, and the bench would prepare one page for all of them.
PagePtr Marked(const PagePtr& page, int serial)
{
    auto copy = std::make_shared<Page>(*page);
    QPainter p(&copy->image);
    for (int bit = 0; bit < 16; ++bit)
        p.fillRect(300 + 24 * bit, kH - 120, 16, 16, (serial >> bit) & 1 ? Qt::black : Qt::white);
    p.end();
    return copy;
}

bool WriteBill(const QString& path, const std::vector<PagePtr>& pages)
{
    try {
        writeBill(path, pages);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "makebatch: %s\n", e.what());
        return false;
    }
    return true;
}

// A colour invoice with printed Chinese and English words, for checks that
// read the words back.
PagePtr PrintedPage()
{
    QImage img(kW, kH, QImage::Format_RGB888);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(90);
        p.setFont(font);
        p.setPen(QColor(20, 20, 90));
        const char16_t* lines[] = {u"增值税普通发票 INVOICE", u"供应商 上海华东电子有限公司", u"金额 Amount 1234.50",
                                   u"开票日期 2026-12-14"};
        int y = 500;
        for (const char16_t* line : lines) {
            p.drawText(300, y, QString::fromUtf16(line));
            y += 250;
        }
    }
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = 300;
    page->image = img;
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts for the printed page; no window, so no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: makebatch FOLDER BILLS [--mixed | PAGES_OF_ONE_BILL]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool mixed = argc >= 4 && std::strcmp(argv[3], "--mixed") == 0;
    QDir().mkpath(folder);
    std::mt19937 rng(42);
    // A few distinct pages, reused (grey and colour ones marked apart):
    // generating is not what is measured.
    std::vector<PagePtr> bilevel, grey, colour;
    for (int i = 0; i < 4; ++i)
        bilevel.push_back(TextPage(rng, 0));
    grey.push_back(TextPage(rng, 1, mixed));
    colour.push_back(TextPage(rng, 2, mixed));

    if (std::strcmp(argv[2], "walk") == 0) {
        const struct {
            const char* name;
            std::vector<PagePtr> pages;
        } walk[] = {{"1001.tif", {bilevel[0]}},
                    {"1002.tif", {PrintedPage()}},
                    {"1003.tif", {bilevel[1], colour[0]}},
                    {"1004.tif", {bilevel[2], grey[0], bilevel[3]}},
                    {"未识别1409300001.fs", {bilevel[3]}}};
        for (const auto& b : walk)
            if (!WriteBill(folder + u'/' + QString::fromUtf8(b.name), b.pages))
                return 1;
        return 0;
    }
    if (argc >= 4 && !mixed) {
        const int pages = std::atoi(argv[3]);
        std::vector<PagePtr> all;
        for (int i = 0; i < pages; ++i)
            all.push_back(bilevel[size_t(i) % bilevel.size()]);
        return WriteBill(folder + QStringLiteral("/LONG.tif"), all) ? 0 : 1;
    }

    const int bills = std::atoi(argv[2]);
    int serial = 0;
    for (int b = 0; b < bills; ++b) {
        std::vector<PagePtr> pages;
        const int n = mixed ? 1 + int(rng() % 10) : 1 + int(rng() % 3);
        for (int i = 0; i < n; ++i) {
            const int r = int(rng() % (mixed ? 6 : 10));
            // mixed: a third grey or colour; else 80 % bilevel, 10 % grey, 10 % colour
            const int bilevelBelow = mixed ? 4 : 8;
            pages.push_back(r < bilevelBelow ? bilevel[rng() % bilevel.size()]
                                             : Marked(r == bilevelBelow ? grey[0] : colour[0], ++serial));
        }
        if (!WriteBill(folder + QStringLiteral("/%1.tif").arg(100000 + b), pages))
            return 1;
    }
    return 0;
}
