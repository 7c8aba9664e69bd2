#pragma once

// Bill pages with barcodes on them, generated in code: symbols from zxing-cpp's
// writer drawn with whole pixels per module, as a laser printer prints them,
// and the kinds of damage a scanned bill brings along.

#include "Page.h"

#include <ZXing/BarcodeFormat.h>

#include <QImage>
#include <QPoint>

#include <string>

namespace billscan::test {

struct Symbol {
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::Code128;
    std::string text;
    int module = 3;      // pixels per narrowest bar or per matrix module
    int barHeight = 0;   // linear codes; 0: 40 modules
};

// The symbol in grey (0 ink, 255 paper) with a quiet zone of 10 modules.
QImage symbolImage(const Symbol& symbol);

// A white grey page of the given size in pixels.
QImage blankPage(int width, int height);
// A grey bill page: lines of print (Chinese and digits) and a ruled table,
// laid out for the resolution; the seed varies the text.
QImage billPage(int width, int height, double dpi, unsigned seed);
// Draws src onto page (both grey) at the given point; ink is kept where both
// have it (as a second print over the first).
void stamp(QImage& page, const QImage& src, QPoint at);

// The grey page as a page of the kind given by depth (1, 8 or 24).
PagePtr pageOf(const QImage& grey, double dpi, int depth = 1);

// Damage, each deterministic for a given seed.
// Black and white specks of 1 to `size` pixels over the whole image, `density`
// being the share of pixels changed.
void addSpeckle(QImage& grey, double density, int size, unsigned seed);
// The image turned about its centre by the given angle, paper brought in.
QImage rotated(const QImage& grey, double degrees);

} // namespace billscan::test
