// A clerk clicking through a batch with the arrow keys: the real window over
// a mixed batch (bilevel G4 and colour or grey JPEG bills of one to five
// pages, 300 dpi A4), the Down key pressed once per bill. For each bill it
// times the key press to page 1 painted, fitted whole (budget: 80 ms), and
// then holds the key down as the keyboard repeats it (30 a second) to see
// whether the window keeps up. ImageMagick reading and reducing page 1 of a
// sample of the same bills gives the ratio.
//
// usage: QT_QPA_PLATFORM=offscreen build/browse_bench [BILLS]   (default 500)

#include "Allocator.h"
#include "Globals.h"
#include "ImageView.h"
#include "frmMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace billscan;

namespace {

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void PressDown(QWidget* list)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &release);
}

// Selects the first row again, the way a click on it would.
void BackToTop(frmMain& w)
{
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(w.lsvBill[0], &home);
    QApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocator();   // as the program does
    QApplication app(argc, argv);
    const int bills = argc > 1 ? std::max(2, std::atoi(argv[1])) : 500;
    QTemporaryDir program;
    const QString batch = program.filePath(QStringLiteral("Batchs"));
    const QString makebatch = QCoreApplication::applicationDirPath() + QStringLiteral("/makebatch");
    if (QProcess::execute(makebatch, {batch, QString::number(bills), QStringLiteral("--mixed")}) != 0) {
        std::fprintf(stderr, "browse_bench: makebatch failed\n");
        return 1;
    }
    InitProgramFolder(program.path());
    frmMain w;
    w.resize(1920, 1040);
    w.show();
    QApplication::processEvents();
    QWidget* list = w.lsvBill[0];
    list->setFocus();

    // One press a bill, each shown before the next press.
    std::vector<double> ms;
    ms.reserve(size_t(bills));
    BackToTop(w);
    for (int i = 1; i < bills; ++i) {
        QElapsedTimer t;
        t.start();
        PressDown(list);
        QApplication::processEvents();
        w.ImgView->repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (std::getenv("BROWSE_SLOW") && ms.back() > 80)
            std::printf("slow: %s %.1f ms (press %d)\n", qPrintable(w.ImgView->sourceFile()), ms.back(), i);
    }
    const bool reachedEnd = w.ImgView->sourceFile().endsWith(QStringLiteral("%1.tif").arg(100000 + bills - 1));

    // The key held down: a press every 33 ms whether the window is ready or
    // not; how far behind is the view when the key is let go?
    BackToTop(w);
    QElapsedTimer held;
    held.start();
    const int repeats = std::min(bills - 1, 150);
    // Presses are queued as the window system queues them while the window
    // is busy, and handled when it gets to them.
    for (int i = 0; i < repeats; ++i) {
        while (held.nsecsElapsed() < qint64(i) * 33'000'000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        QApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        QApplication::postEvent(list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
    }
    const double letGo = double(held.nsecsElapsed()) / 1e6;
    QApplication::processEvents();
    w.ImgView->repaint();
    const double behind = double(held.nsecsElapsed()) / 1e6 - letGo;

    // ImageMagick on every 25th bill's page 1, to the same size.
    std::vector<double> im;
    for (int b = 0; b < bills; b += 25) {
        const QString file = QDir(batch).filePath(QStringLiteral("%1.tif[0]").arg(100000 + b));
        QElapsedTimer t;
        t.start();
        QProcess::execute(QStringLiteral("convert"), {file, QStringLiteral("-resize"), QStringLiteral("1700x900"),
                                                      program.filePath(QStringLiteral("x.bmp"))});
        im.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::printf("%d mixed bills, Down key to page 1 painted: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms "
                "(budget 80)%s\n",
                bills, Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(ms, 1.0),
                reachedEnd ? "" : "  [did not reach the last bill]");
    std::printf("key held down (30 presses a second, %d presses): view %.0f ms behind when let go\n", repeats,
                behind);
    std::printf("ImageMagick read+resize page 1: median %.1f ms; ratio (ours/ImageMagick) %.2f\n", Percentile(im, 0.5),
                Percentile(ms, 0.5) / Percentile(im, 0.5));
    return 0;
}
