#pragma once

// Small pages and bills made with the program's own writers, for the seed
// corpora and for the targets that need a real bill beside their input.

#include "BillWriter.h"
#include "Page.h"

#include <QImage>
#include <QPainter>

#include <memory>

namespace billscan::fuzz {

// A few strokes and a band of grey: every coding has something to code.
inline QImage sampleImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, height / 3, width, height / 4, QColor(200, 180, 120));
    painter.setPen(Qt::black);
    for (int x = 2; x < width - 4; x += 6)
        painter.drawLine(x, 2, x + 3, height - 3);
    painter.end();
    return format == QImage::Format_Mono ? image.convertToFormat(format, Qt::MonoOnly | Qt::ThresholdDither)
                                         : image.convertToFormat(format);
}

inline PagePtr samplePage(int width, int height, QImage::Format format, double dpi = 200)
{
    auto page = std::make_shared<Page>();
    page->image = sampleImage(width, height, format);
    page->xdpi = page->ydpi = dpi;
    return page;
}

// A bill of three pages: bilevel (G4), grey and colour (JPEG).
inline void writeSampleBill(const QString& path)
{
    BillWriter writer(path);
    writer.add(*samplePage(64, 48, QImage::Format_Mono), TiffCompression::Group4, 0);
    writer.add(*samplePage(40, 32, QImage::Format_Grayscale8), TiffCompression::Jpeg, 60);
    writer.add(*samplePage(48, 32, QImage::Format_RGB888), TiffCompression::Jpeg, 60);
    writer.commit();
}

} // namespace billscan::fuzz
