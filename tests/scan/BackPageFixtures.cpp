#include "BackPageFixtures.h"

#include "BarcodeFixtures.h"
#include "PageOps.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <random>

namespace billscan::test {

namespace {

double px(double mm, double dpi)
{
    return mm * dpi / 25.4;
}

uint8_t clamped(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Sensor noise: every channel of every pixel moved by up to amplitude.
void addNoise(QImage& sheet, int amplitude, unsigned seed)
{
    // A plain generator: a page has millions of channels to move.
    std::minstd_rand random(seed);
    for (int y = 0; y < sheet.height(); ++y) {
        uchar* row = sheet.scanLine(y);
        for (int i = 0; i < 4 * sheet.width(); ++i)
            if (i % 4 != 3)
                row[i] = clamped(row[i] + int(random() % unsigned(2 * amplitude + 1)) - amplitude);
    }
}

// Dust on the glass: dark specks of 0.1 to 0.25 mm, perCm2 of them a
// square centimetre.
void addDust(QImage& sheet, double dpi, double perCm2, unsigned seed)
{
    std::mt19937 random(seed);
    const double cm2 = sheet.width() / px(10, dpi) * sheet.height() / px(10, dpi);
    const int largest = std::max(1, int(std::lround(px(0.25, dpi))));
    std::uniform_int_distribution<int> xs(0, sheet.width() - 1), ys(0, sheet.height() - 1), sizes(1, largest),
        shades(20, 90);
    for (int i = 0; i < int(perCm2 * cm2); ++i) {
        const int x = xs(random), y = ys(random), w = sizes(random), h = sizes(random), v = shades(random);
        for (int dy = 0; dy < h && y + dy < sheet.height(); ++dy)
            for (int dx = 0; dx < w && x + dx < sheet.width(); ++dx)
                sheet.setPixel(x + dx, y + dy, qRgb(v, v, v));
    }
}

// Ink laid on the sheet where paint draws (in white, on black): each pixel
// takes the ink by a share between weakest and strongest of its coverage,
// as pencil grain and a ballpoint's uneven flow lay it; above 1 the ink is
// darker than its colour (where it pools).
void addInk(QImage& sheet, QColor ink, double weakest, double strongest, unsigned seed,
            const std::function<void(QPainter&)>& paint)
{
    QImage cover(sheet.size(), QImage::Format_Grayscale8);
    cover.fill(0);
    {
        QPainter p(&cover);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(weakest, strongest);
    for (int y = 0; y < sheet.height(); ++y) {
        const uchar* c = cover.constScanLine(y);
        auto* row = reinterpret_cast<QRgb*>(sheet.scanLine(y));
        for (int x = 0; x < sheet.width(); ++x) {
            if (!c[x])
                continue;
            const double s = c[x] / 255.0 * share(random);
            const QRgb was = row[x];
            row[x] = qRgb(clamped(qRed(was) + s * (ink.red() - qRed(was))),
                          clamped(qGreen(was) + s * (ink.green() - qGreen(was))),
                          clamped(qBlue(was) + s * (ink.blue() - qBlue(was))));
        }
    }
}

QPen inkPen(double widthMm, double dpi)
{
    return QPen(Qt::white, px(widthMm, dpi), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Handwriting: loops and strokes of the given height from `at` over
// `length` (mm), with gaps between words.
QPainterPath scribble(QPointF atMm, double lengthMm, double heightMm, double dpi, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double k = dpi / 25.4, line = atMm.y() * k, height = heightMm * k;
    QPointF at = atMm * k;
    QPainterPath path(at);
    while (at.x() < (atMm.x() + lengthMm) * k) {
        const QPointF next(at.x() + k * (1.0 + 1.2 * u(random)), line + height * 0.3 * (u(random) - 0.5));
        path.cubicTo(QPointF(at.x() + 0.4 * k, line - height * (0.3 + 0.4 * u(random))),
                     QPointF(next.x() - k * (0.2 + 1.4 * u(random)), line + height * (0.1 + 0.4 * u(random))), next);
        at = next;
        if (u(random) < 0.15) {
            at.rx() += 2.0 * k;
            path.moveTo(at);
        }
    }
    return path;
}

// strongest: the largest share of the pencil's colour a point takes (its
// grain: down to a third of that).
void pencilNote(QImage& sheet, const BackSheet& s, QPointF atMm, double lengthMm, unsigned seed,
                double strongest = 0.95)
{
    addInk(sheet, QColor(95, 95, 100), strongest * 0.3 / 0.95, strongest, seed, [&](QPainter& p) {
        p.setPen(inkPen(0.35, s.dpi));
        p.drawPath(scribble(atMm, lengthMm, 4.0, s.dpi, seed));
    });
}

// A date stamp 2.5 mm high in a thin frame, its left end at `at` (mm).
void dateStamp(QImage& sheet, const BackSheet& s, QPointF atMm)
{
    addInk(sheet, QColor(95, 50, 140), 0.8, 1.05, s.seed + 3, [&](QPainter& p) {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(int(px(2.5, s.dpi)));
        font.setBold(true);
        QPainterPath text;
        text.addText(atMm * (s.dpi / 25.4), font, QStringLiteral("2024.05.13"));
        p.fillPath(text, Qt::white);
        p.setPen(inkPen(0.25, s.dpi));
        p.drawRect(text.boundingRect().adjusted(-px(1, s.dpi), -px(1, s.dpi), px(1, s.dpi), px(1, s.dpi)));
    });
}

void redSeal(QImage& sheet, const BackSheet& s, QPointF centreMm)
{
    addInk(sheet, QColor(200, 40, 45), 0.75, 1.05, s.seed + 4, [&](QPainter& p) {
        const QPointF c = centreMm * (s.dpi / 25.4);
        p.setPen(inkPen(0.8, s.dpi));
        p.drawEllipse(c, px(7, s.dpi), px(7, s.dpi));
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const double r = px(i % 2 ? 1.0 : 2.4, s.dpi), a = i * 3.14159265358979 / 5 - 3.14159265358979 / 2;
            star << c + QPointF(r * std::cos(a), r * std::sin(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(star);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(int(px(1.8, s.dpi)));
        QPainterPath text;
        text.addText(c + QPointF(-px(3.6, s.dpi), px(4.4, s.dpi)), font, QStringLiteral("财务章"));
        p.fillPath(text, Qt::white);
    });
}

void lightBlueSignature(QImage& sheet, const BackSheet& s, QPointF atMm)
{
    addInk(sheet, QColor(70, 140, 235), 0.7, 1.2, s.seed + 5, [&](QPainter& p) {
        p.setPen(inkPen(0.5, s.dpi));
        p.drawPath(scribble(atMm, 30, 8.0, s.dpi, s.seed + 6));
    });
}

// The other side's print seen through the paper: a bill's text and table
// and a red seal, mirrored, blurred and light (strength: the share of the
// other side's darkness that shows). grains: how many dark grains a square
// millimetre of the darkest of it gives, where a bilevel scanner's
// threshold kept points of it.
void bleedThrough(QImage& sheet, const BackSheet& s, double strength, double grains)
{
    const int w = sheet.width(), h = sheet.height();
    // Drawn at 75 dpi and smoothly enlarged: the blur of print seen
    // through paper, the same on every scan.
    const double low = 75;
    QImage other = billPage(int(px(s.sizeMm.width(), low)), int(px(s.sizeMm.height(), low)), low, s.seed + 7)
                       .convertToFormat(QImage::Format_RGB32);
    {
        QPainter p(&other);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(200, 40, 45), px(0.8, low)));
        p.drawEllipse(QPointF(other.width() * 0.7, other.height() * 0.75), px(20, low), px(20, low));
    }
    other = other.mirrored(true, false).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double grainPerPixel = grains / (px(1, s.dpi) * px(1, s.dpi));
    std::mt19937 random(s.seed + 8);
    std::uniform_real_distribution<double> u(0, 1);
    for (int y = 0; y < h; ++y) {
        const auto* o = reinterpret_cast<const QRgb*>(other.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(sheet.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const auto through = [&](int paper, int print) { return clamped(paper * (1 - strength * (255 - print) / 255.0)); };
            row[x] = qRgb(through(qRed(row[x]), qRed(o[x])), through(qGreen(row[x]), qGreen(o[x])),
                          through(qBlue(row[x]), qBlue(o[x])));
            if (grains > 0 && qGray(o[x]) < 90 && u(random) < grainPerPixel)
                row[x] = qRgb(100, 100, 100);
        }
    }
}

// Two holes 6 mm across, 80 mm apart, 12 mm in from the left edge: the
// scanner's dark backing seen through them, a grey rim of shadow round it.
void punchHoles(QImage& sheet, const BackSheet& s)
{
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const double dy : {-40.0, 40.0}) {
        const QPointF c(px(12, s.dpi), sheet.height() / 2.0 + px(dy, s.dpi));
        p.setBrush(QColor(120, 120, 120));
        p.drawEllipse(c, px(3.4, s.dpi), px(3.4, s.dpi));
        p.setBrush(QColor(28, 28, 30));
        p.drawEllipse(c, px(3.0, s.dpi), px(3.0, s.dpi));
    }
}

// A sheet narrower and shorter than the scan area: the dark backing along
// the right and bottom edges, and the sheet's edge shadow along the top.
void scannerEdge(QImage& sheet, const BackSheet& s)
{
    QPainter p(&sheet);
    const QColor backing(22, 22, 24);
    p.fillRect(QRectF(sheet.width() - px(5, s.dpi), 0, px(5, s.dpi), sheet.height()), backing);
    p.fillRect(QRectF(0, sheet.height() - px(3, s.dpi), sheet.width(), px(3, s.dpi)), backing);
    p.fillRect(QRectF(0, 0, sheet.width(), px(0.4, s.dpi)), QColor(95, 95, 95));
}

// What every scanned sheet brings: noise and some dust.
void scanned(QImage& sheet, const BackSheet& s)
{
    addDust(sheet, s.dpi, 0.3, s.seed + 1);
    addNoise(sheet, 6, s.seed + 2);
}

QPointF fromBottomRight(const BackSheet& s, double right, double bottom)
{
    return {s.sizeMm.width() - right, s.sizeMm.height() - bottom};
}

using Draw = std::function<void(QImage& sheet, const BackSheet& s)>;

// A kind whose sheet gets what every scan brings after what draw puts on it.
BackKind scannedKind(const char* name, bool blank, Draw draw)
{
    return {name, blank, [draw = std::move(draw)](QImage& sheet, const BackSheet& s) {
                draw(sheet, s);
                scanned(sheet, s);
            }};
}

} // namespace

const std::vector<BackKind>& BackKinds()
{
    using S = const BackSheet&;
    static const std::vector<BackKind> kinds = {
        {"PureWhite", true, [](QImage&, S) {}},
        scannedKind("ScannerNoise", true, [](QImage& sheet, S s) { addDust(sheet, s.dpi, 2.0, s.seed + 9); }),
        scannedKind("BleedThrough", true, [](QImage& sheet, S s) { bleedThrough(sheet, s, 0.17, 0); }),
        scannedKind("BleedThroughGrains", true, [](QImage& sheet, S s) { bleedThrough(sheet, s, 0.17, 0.28); }),
        scannedKind("PunchHoles", true, punchHoles),
        scannedKind("ScannerEdge", true, scannerEdge),
        scannedKind("PinkPaper", true,
                    [](QImage& sheet, S s) {
                        sheet.fill(QColor(250, 214, 222));
                        bleedThrough(sheet, s, 0.12, 0);
                    }),
        scannedKind("AllTogether", true,
                    [](QImage& sheet, S s) {
                        bleedThrough(sheet, s, 0.17, 0.28);
                        punchHoles(sheet, s);
                        scannerEdge(sheet, s);
                    }),
        scannedKind("FaintPencilNote", false,
                    [](QImage& sheet, S s) { pencilNote(sheet, s, {40, s.sizeMm.height() / 2}, 40, s.seed + 10); }),
        scannedKind("PencilTickInACorner", false,
                    [](QImage& sheet, S s) {
                        addInk(sheet, QColor(95, 95, 100), 0.3, 0.95, s.seed + 11, [&](QPainter& p) {
                            p.setPen(inkPen(0.35, s.dpi));
                            const double k = s.dpi / 25.4;
                            const QPointF at = fromBottomRight(s, 16, s.sizeMm.height() - 12) * k;
                            p.drawPolyline(
                                QPolygonF{at, at + QPointF(1.2 * k, 1.5 * k), at + QPointF(3.2 * k, -1.5 * k)});
                        });
                    }),
        scannedKind("SmallDateStamp", false, [](QImage& sheet, S s) { dateStamp(sheet, s, fromBottomRight(s, 40, 14)); }),
        scannedKind("LightBlueSignature", false,
                    [](QImage& sheet, S s) { lightBlueSignature(sheet, s, fromBottomRight(s, 70, 22)); }),
        scannedKind("SmallRedSeal", false,
                    [](QImage& sheet, S s) { redSeal(sheet, s, fromBottomRight(s, 40, s.sizeMm.height() * 0.55)); }),
        scannedKind("DateStampBetweenHoles", false,
                    [](QImage& sheet, S s) {
                        punchHoles(sheet, s);
                        scannerEdge(sheet, s);
                        dateStamp(sheet, s, {18, s.sizeMm.height() / 2});
                    }),
        scannedKind("SignatureOverBleedThrough", false,
                    [](QImage& sheet, S s) {
                        bleedThrough(sheet, s, 0.17, 0.28);
                        lightBlueSignature(sheet, s, {25, 40});
                    }),
    };
    return kinds;
}

BackKind BleedThroughAt(double strength, double grains)
{
    return scannedKind("BleedThroughAt", true,
                       [strength, grains](QImage& sheet, const BackSheet& s) { bleedThrough(sheet, s, strength, grains); });
}

BackKind DustAt(double perCm2)
{
    return scannedKind("DustAt", true,
                       [perCm2](QImage& sheet, const BackSheet& s) { addDust(sheet, s.dpi, perCm2, s.seed + 9); });
}

BackKind PencilAt(double strongest)
{
    return scannedKind("PencilAt", false, [strongest](QImage& sheet, const BackSheet& s) {
        pencilNote(sheet, s, {40, s.sizeMm.height() / 2}, 40, s.seed + 10, strongest);
    });
}

QImage DrawBackSheet(const BackKind& kind, const BackSheet& s)
{
    QImage sheet(int(std::lround(px(s.sizeMm.width(), s.dpi))), int(std::lround(px(s.sizeMm.height(), s.dpi))),
                 QImage::Format_RGB32);
    sheet.fill(Qt::white);
    kind.draw(sheet, s);
    return sheet;
}

PagePtr ScannedAs(const QImage& drawing, double dpi, int depth)
{
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = dpi;
    page->image = drawing.convertToFormat(depth == 24 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    return depth == 1 ? bilevelPage(*page) : page;
}

} // namespace billscan::test
