/*
 * Draws a made-up bilingual invoice as a page image and keeps the words it printed, so that
 * recognised text can be measured against them. Everything is painted once on an RGB canvas, then
 * converted to the wanted page kind and given noise. The variant picks supplier, goods, figures
 * and noise seed, so equal options draw the same content. The share of words found is taken with
 * whitespace ignored.
 */
#include "PrintedBill.h"

#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>

#include <memory>
#include <random>

namespace billscan::test {

namespace {

struct Supplier {
    const char* chinese;
    const char* english;
};

const Supplier kSuppliers[] = {
    {"上海华东电子有限公司", "Shanghai Huadong Electronics Co"},
    {"北京新兴科技股份有限公司", "Beijing Xinxing Technology Corp"},
    {"深圳市南方物流有限公司", "Shenzhen Southern Logistics Ltd"},
    {"广州白云五金贸易公司", "Guangzhou Baiyun Hardware Trading"},
};

// Paired by index with the English names below: both need six entries, as rows pick them modulo 6.
const char* const kGoods[] = {"办公用品", "电脑配件", "运输服务", "打印纸张", "技术咨询", "维修费用"};
const char* const kGoodsEnglish[] = {"Stationery", "Computer", "Freight", "Paper", "Consulting", "Repairs"};

// The fixed locale keeps the print the same on every machine: 2740.62 becomes "2,740.62".
QString amount(double value)
{
    return QLocale(QLocale::English).toString(value, 'f', 2);
}

// Ink and paper of a printed sheet on a scanner: mid-grey bits of toner,
// paper grain, specks of dust.
void addNoise(QImage& image, double noise, std::mt19937& random)
{
    if (noise <= 0)
        return;
    std::normal_distribution<double> grain(0.0, 18.0 * noise);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Anything but RGB888 is handled as one byte a pixel, so a bilevel image, with eight pixels to
    // a byte, must not come here.
    const int channels = image.format() == QImage::Format_RGB888 ? 3 : 1;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // Drawn once a pixel and added to all its channels, so the grain changes brightness
            // rather than adding coloured dots.
            const double g = grain(random);
            const bool speck = unit(random) < 0.0004 * noise;
            for (int c = 0; c < channels; ++c) {
                // Clamped before the cast, since grain on white paper can pass 255 and would
                // otherwise not fit a byte.
                const double v = speck ? 40.0 : row[x * channels + c] + g;
                row[x * channels + c] = uchar(std::clamp(v, 0.0, 255.0));
            }
        }
    }
}

QImage toBilevel(const QImage& grey)
{
    QImage mono(grey.size(), QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // The loop only sets bits, and a new QImage holds undefined data, so it must start as all
    // paper.
    mono.fill(0);
    // A set bit is black, the leftmost pixel in the highest bit: x = 10 sets 0x20 in byte 1. Grey
    // 149 turns black, 150 stays white.
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        uchar* out = mono.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (in[x] < 150)
                out[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    return mono;
}

} // namespace

PrintedBill drawPrintedBill(const PrintedBillOptions& o)
{
    const Supplier& supplier = kSuppliers[o.variant % 4];
    const double inch = o.dpi;
    const int width = int(8.27 * inch);
    const int height = int((o.halfPage ? 5.2 : 11.69) * inch);
    QImage canvas(width, height, QImage::Format_RGB888);
    // Colour bills come on tinted paper with coloured print.
    const bool colour = o.kind == PageKind::Colour;
    canvas.fill(colour ? QColor(250, 246, 232) : QColor(Qt::white));
    const QColor ink(20, 20, 20);
    const QColor stamp = colour ? QColor(40, 60, 150) : ink;

    PrintedBill bill;
    QPainter p(&canvas);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    if (o.skewDegrees != 0) {
        // Turns the sheet about its centre instead of its top left corner. The paper was filled
        // before, so no bare corners show.
        p.translate(width / 2.0, height / 2.0);
        p.rotate(o.skewDegrees);
        p.translate(-width / 2.0, -height / 2.0);
    }
    const auto font = [&](double points, bool bold = false) {
        QFont f(QStringLiteral("Noto Sans CJK SC"));
        // Sized in pixels from the page's own dpi, not the paint device's: 11 points at 200 dpi
        // give 30 pixels.
        f.setPixelSize(int(points * inch / 72.0));
        f.setBold(bold);
        return f;
    };
    double y = 0.7 * inch;
    // Draws at the current baseline without moving it, so two calls can share a line until next()
    // steps down. Each list entry counts as one expected word, repeats included.
    const auto line = [&](const QStringList& words, double x, double points, const QColor& colourOfInk,
                          bool bold = false) {
        p.setFont(font(points, bold));
        p.setPen(colourOfInk);
        p.drawText(QPointF(x * inch, y), words.join(u' '));
        bill.words += words;
    };
    const auto next = [&](double points) { y += points * inch / 72.0 * 1.9; };

    const int v = o.variant;
    line({QStringLiteral("增值税普通发票"), QStringLiteral("INVOICE")}, 2.6, 22, stamp, true);
    next(22);
    const QString number = QStringLiteral("%1").arg(4412345 + v * 1017, 8, 10, QChar(u'0'));
    // Months run from 3 to 11 and days from 11 to 27, so every variant gives a valid date.
    const QString date = QStringLiteral("2024-%1-%2").arg(3 + v % 9, 2, 10, QChar(u'0')).arg(11 + v % 17);
    line({QStringLiteral("发票号码"), number}, 0.8, 11, ink);
    line({QStringLiteral("开票日期"), date}, 4.6, 11, ink);
    next(11);
    line({QStringLiteral("Invoice"), QStringLiteral("No."), number}, 0.8, 10, ink);
    line({QStringLiteral("Date"), date}, 4.6, 10, ink);
    next(12);
    line({QStringLiteral("销售方"), QString::fromUtf8(supplier.chinese)}, 0.8, 12, ink, true);
    next(12);
    line(QString::fromUtf8(supplier.english).split(u' '), 0.8, 11, ink);
    next(14);
    p.setPen(QPen(ink, inch / 150.0));
    p.drawLine(QPointF(0.8 * inch, y - 0.2 * inch), QPointF(7.5 * inch, y - 0.2 * inch));
    line({QStringLiteral("货物名称"), QStringLiteral("Description")}, 0.8, 10, ink, true);
    line({QStringLiteral("金额"), QStringLiteral("Amount")}, 5.4, 10, ink, true);
    next(12);
    double total = 0;
    const int rows = o.halfPage ? 2 : 5;
    for (int i = 0; i < rows; ++i) {
        const int g = (v + i) % 6;
        // Each value comes to whole cents, so the printed total agrees with the printed rows:
        // variant 0 starts with 120.50 and 2,740.62.
        const double value = 120.5 + 873.25 * ((v * 7 + i * 3) % 11) + i * 0.37;
        total += value;
        line({QString::fromUtf8(kGoods[g]), QString::fromUtf8(kGoodsEnglish[g])}, 0.8, 10, ink);
        line({amount(value)}, 5.4, 10, ink);
        next(11);
    }
    next(4);
    line({QStringLiteral("价税合计"), QStringLiteral("Total")}, 0.8, 12, ink, true);
    line({amount(total)}, 5.4, 12, stamp, true);
    next(14);
    if (!o.halfPage) {
        line({QStringLiteral("备注"), QStringLiteral("Payment"), QStringLiteral("due"), QStringLiteral("within"),
              QStringLiteral("30"), QStringLiteral("days")},
             0.8, 10, ink);
        next(12);
        line({QStringLiteral("收款人"), QStringLiteral("复核"), QStringLiteral("开票人")}, 0.8, 10, ink);
        next(12);
    }
    p.end();

    // Seeded by the variant alone, so a failing page can be drawn again with the same noise.
    std::mt19937 random(unsigned(1000 + v));
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = o.dpi;
    switch (o.kind) {
    case PageKind::Colour:
        addNoise(canvas, o.noise, random);
        page->image = canvas;
        break;
    case PageKind::Grey:
        page->image = canvas.convertToFormat(QImage::Format_Grayscale8);
        addNoise(page->image, o.noise, random);
        break;
    case PageKind::Bilevel: {
        QImage grey = canvas.convertToFormat(QImage::Format_Grayscale8);
        // Noise goes in while the page is still grey, so the threshold turns it into ragged edges
        // and black specks.
        addNoise(grey, o.noise, random);
        page->image = toBilevel(grey);
        break;
    }
    }
    bill.page = page;
    return bill;
}

double shareFound(const QStringList& words, const QString& text, QStringList* missing)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Recognition may put spaces between Chinese characters, so they are dropped on both sides:
    // "办公 用品" still matches "办公用品". Case and punctuation must agree.
    const QString haystack = QString(text).remove(space);
    int found = 0;
    for (const QString& word : words) {
        if (haystack.contains(QString(word).remove(space)))
            ++found;
        else if (missing)
            missing->append(word);
    }
    // No words to find counts as all found, which also avoids dividing by zero; three of four give
    // 0.75.
    return words.isEmpty() ? 1.0 : double(found) / double(words.size());
}

} // namespace billscan::test
