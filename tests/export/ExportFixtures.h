#pragma once

#include "BillWriter.h"
#include "TestFolder.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>
#include <memory>

namespace billscan::test {

enum class Kind { Bilevel, Grey, Colour };

// A page with some structure, so encoders and renderers have work to do.
inline PagePtr MakePage(Kind kind, int w, int h, double dpi = 300)
{
    auto p = std::make_shared<Page>();
    p->xdpi = p->ydpi = dpi;
    if (kind == Kind::Bilevel) {
        p->image = QImage(w, h, QImage::Format_Mono);
        // Index 1 is black, so the loop below blackens diagonal runs of 8 x 8 cells: pixel (16, 8)
        // lies in cell (2, 1), and 2 + 1 divides by 3.
        p->image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        p->image.fill(0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (((x / 8) + (y / 8)) % 3 == 0)
                    p->image.setPixel(x, y, 1);
    } else if (kind == Kind::Grey) {
        p->image = QImage(w, h, QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p->image.scanLine(y)[x] = uchar((x * 3 + y) & 0xff);
    } else {
        p->image = QImage(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uchar* px = p->image.scanLine(y) + 3 * x;
                px[0] = uchar(x & 0xff);
                px[1] = uchar(y & 0xff);
                px[2] = uchar((x + y) & 0xff);
            }
    }
    return p;
}

// The mean difference of two pages' samples, grey (when a is) or colour;
// b at least as large as a, and compared from its top left corner.
inline double MeanDifference(const QImage& a, const QImage& b)
{
    const QImage::Format format = a.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    const QImage x = a.convertToFormat(format);
    const QImage y = b.convertToFormat(format);
    const int samples = format == QImage::Format_RGB888 ? 3 : 1;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * samples; ++i)
            sum += std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i]));
    return sum / (double(x.width()) * x.height() * samples);
}

// Writes a bill of the given pages as the scanner path does: the first page
// starts the file, the others are appended.
inline void WriteBillFile(const QString& path, const std::vector<PagePtr>& pages)
{
    writeBill(path, pages);
}

inline bool HaveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitCode();
    // Standard error follows all of standard output here, whatever order the program wrote them
    // in.
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace billscan::test
