#include "BarcodeFixtures.h"

#include "PageOps.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QFont>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <random>

namespace billscan::test {

QImage symbolImage(const Symbol& symbol)
{
    const bool linear = ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(symbol.format);
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(symbol.format).setMargin(0).encode(symbol.text, 0, 0);
    const int quiet = 10 * symbol.module;
    const int rows = linear ? 1 : bits.height();
    const int height = linear ? (symbol.barHeight > 0 ? symbol.barHeight : 40 * symbol.module)
                              : rows * symbol.module;
    QImage image(bits.width() * symbol.module + 2 * quiet, height + 2 * quiet, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < height; ++y) {
        const int by = linear ? 0 : y / symbol.module;
        uchar* line = image.scanLine(y + quiet) + quiet;
        for (int x = 0; x < bits.width() * symbol.module; ++x)
            if (bits.get(x / symbol.module, by))
                line[x] = 0;
    }
    return image;
}

QImage blankPage(int width, int height)
{
    QImage page(width, height, QImage::Format_Grayscale8);
    page.fill(255);
    return page;
}

QImage billPage(int width, int height, double dpi, unsigned seed)
{
    QImage page = blankPage(width, height);
    std::mt19937 random(seed);
    const double mm = dpi / 25.4;
    QPainter p(&page);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(3.5 * mm));
    p.setFont(font);
    p.setPen(Qt::black);
    // Print keeps off the paper's edges, as on a bill.
    p.setClipRect(QRectF(8 * mm, 8 * mm, width - 16 * mm, height - 16 * mm));
    static const QString words[] = {QStringLiteral("单据编号"), QStringLiteral("金额"), QStringLiteral("日期"),
                                    QStringLiteral("客户名称"), QStringLiteral("合计"), QStringLiteral("备注"),
                                    QStringLiteral("数量"), QStringLiteral("单价")};
    for (double y = 12 * mm; y < height - 10 * mm; y += 7 * mm) {
        QString line;
        for (int i = 0; i < 6; ++i)
            line += words[random() % 8]
                + QStringLiteral(": %1.%2  ").arg(random() % 100000).arg(random() % 100, 2, 10, QLatin1Char('0'));
        p.drawText(QPointF(10 * mm, y), line);
        if (random() % 4 == 0) {
            p.drawLine(QPointF(8 * mm, y + 2 * mm), QPointF(width - 8 * mm, y + 2 * mm));
            for (double x = 8 * mm; x < width - 8 * mm; x += 30 * mm)
                p.drawLine(QPointF(x, y + 2 * mm), QPointF(x, y + 9 * mm));
        }
    }
    p.end();
    return page;
}

void stamp(QImage& page, const QImage& src, QPoint at)
{
    for (int y = 0; y < src.height(); ++y) {
        const int py = at.y() + y;
        if (py < 0 || py >= page.height())
            continue;
        const uchar* s = src.constScanLine(y);
        uchar* d = page.scanLine(py);
        for (int x = 0; x < src.width(); ++x) {
            const int px = at.x() + x;
            if (px >= 0 && px < page.width())
                d[px] = std::min(d[px], s[x]);
        }
    }
}

PagePtr pageOf(const QImage& grey, double dpi, int depth)
{
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = dpi;
    page->image = depth == 24 ? grey.convertToFormat(QImage::Format_RGB888) : grey;
    if (depth == 1)
        return bilevelPage(*page);
    return page;
}

void addSpeckle(QImage& grey, double density, int size, unsigned seed)
{
    std::mt19937 random(seed);
    const long long specks = (long long)(density * grey.width() * grey.height() / std::max(1.0, size * size / 2.0));
    std::uniform_int_distribution<int> xs(0, grey.width() - 1), ys(0, grey.height() - 1), sizes(1, size);
    for (long long i = 0; i < specks; ++i) {
        const int x = xs(random), y = ys(random), w = sizes(random), h = sizes(random);
        const uchar value = (random() & 1) ? 0 : 255;
        for (int dy = 0; dy < h && y + dy < grey.height(); ++dy)
            for (int dx = 0; dx < w && x + dx < grey.width(); ++dx)
                grey.scanLine(y + dy)[x + dx] = value;
    }
}

QImage rotated(const QImage& grey, double degrees)
{
    QImage out(grey.size(), QImage::Format_Grayscale8);
    out.fill(255);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(grey.width() / 2.0, grey.height() / 2.0);
    p.rotate(degrees);
    p.translate(-grey.width() / 2.0, -grey.height() / 2.0);
    p.drawImage(0, 0, grey);
    p.end();
    return out;
}

} // namespace billscan::test
