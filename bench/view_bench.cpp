// Time from clicking a bill to its page 1 painted, fitted whole, for a 300 dpi
// A4 colour and bilevel page (budget: 80 ms), against ImageMagick reading and
// reducing the same page. Then what a clerk does to the page once it is
// shown, each step timed to the page painted again: zoom in and out a step
// (from fitted whole up to 400 % and back), fit to width and whole, a
// quarter turn each way, the wheel scrolling at 400 %; median and 95th
// percentile of each over rounds that start from a freshly loaded page
// (budget 80 ms).
//
// usage: QT_QPA_PLATFORM=offscreen build/view_bench   (after scripts/build)

#include "BillWriter.h"
#include "ImageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace billscan;

namespace {

PagePtr Page300(bool colour)
{
    QImage img(2480, 3508, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    for (int y = 200; y < 3300; y += 48)
        for (int x = 200; x < 2200; x += 140)
            p.fillRect(x, y, 100 + (x * 7 + y) % 30, 28, colour ? QColor::fromHsv((x + y) % 360, 160, 120) : Qt::black);
    p.end();
    auto page = std::make_shared<Page>();
    page->xdpi = page->ydpi = 300;
    page->image = colour ? img : img.convertToFormat(QImage::Format_Mono, {qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return page;
}

double Show(ImageView& view, const QString& file)
{
    QElapsedTimer t;
    t.start();
    view.setSourceFile(QString());
    view.setPageNumber(1);
    view.setSourceFile(file);
    view.fit(FitMode::WholePage);
    view.grab();   // paints
    return double(t.nsecsElapsed()) / 1e6;
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

template <typename F> double Timed(ImageView& view, F&& step)
{
    QElapsedTimer t;
    t.start();
    step();
    view.grab();   // paints
    return double(t.nsecsElapsed()) / 1e6;
}

void Steps(ImageView& view, const QString& file, const char* kind)
{
    std::map<std::string, std::vector<double>> ms;
    for (int round = 0; round < 8; ++round) {
        Show(view, file);
        ms["fit width"].push_back(Timed(view, [&] { view.fit(FitMode::PageWidth); }));
        ms["fit whole"].push_back(Timed(view, [&] { view.fit(FitMode::WholePage); }));
        while (view.zoomFactor() < 4.0)
            ms["zoom in"].push_back(Timed(view, [&] { view.setZoomFactor(std::min(4.0, view.zoomFactor() * 4 / 3)); }));
        for (int i = 0; i < 5; ++i)
            ms["wheel at 400%"].push_back(Timed(view, [&] {
                QWheelEvent e(QPointF(300, 300), QPointF(300, 300), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(&view, &e);
            }));
        while (view.zoomFactor() > 0.2)
            ms["zoom out"].push_back(Timed(view, [&] { view.setZoomFactor(view.zoomFactor() * 3 / 4); }));
        ms["turn left"].push_back(Timed(view, [&] { view.rotate(90); }));
        ms["turn right"].push_back(Timed(view, [&] { view.rotate(-90); }));
    }
    for (const auto& [step, times] : ms)
        std::printf("%-8s %-14s median %6.1f ms   95th percentile %6.1f ms   (%zu steps; budget 80)\n", kind,
                    step.c_str(), Percentile(times, 0.5), Percentile(times, 0.95), times.size());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ImageView view;
    view.resize(1500, 900);
    for (bool colour : {true, false}) {
        const QString file = dir.filePath(colour ? QStringLiteral("colour.tif") : QStringLiteral("bilevel.tif"));
        writeBill(file, {Page300(colour)});
        const double first = Show(view, file);
        double best = first;
        for (int i = 0; i < 5; ++i)
            best = std::min(best, Show(view, file));
        std::printf("%-8s page: first shown in %6.1f ms\n", colour ? "colour" : "bilevel", first);
        QElapsedTimer t;
        t.start();
        QProcess::execute(QStringLiteral("convert"), {file + QStringLiteral("[0]"), QStringLiteral("-resize"),
                                                      QStringLiteral("1500x900"), dir.filePath(QStringLiteral("x.bmp"))});
        const double im = double(t.nsecsElapsed()) / 1e6;
        std::printf("%-8s page: shown in %6.1f ms (best of 5; budget 80)   ImageMagick read+resize %6.1f ms   ratio %.2f\n",
                    colour ? "colour" : "bilevel", best, im, best / im);
        Steps(view, file, colour ? "colour" : "bilevel");
    }
    return 0;
}
