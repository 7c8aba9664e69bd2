// The barcode reader on small pages of any pixels. Input: a byte of options
// and page kind, the width and the height (a byte each, plus one: up to 256
// pixels), then the pixels row by row, repeated when the input runs out. The
// reader never throws: an exception that escapes is a finding.

#include "BarcodeReader.h"
#include "FuzzSupport.h"

#include <cstring>

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    const int width = data[1] + 1;
    const int height = data[2] + 1;
    const uint8_t* pixels = data + 3;
    const size_t count = size - 3;
    static const QImage::Format formats[] = {QImage::Format_Mono, QImage::Format_Grayscale8, QImage::Format_RGB888,
                                             QImage::Format_Grayscale8};
    Page page;
    page.image = QImage(width, height, formats[flags & 3]);
    if (page.image.format() == QImage::Format_Mono)
        page.image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    page.xdpi = page.ydpi = flags & 4 ? 300 : 200;
    size_t at = 0;
    const qsizetype rowBytes = (page.image.depth() * width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        uchar* row = page.image.scanLine(y);
        for (qsizetype x = 0; x < rowBytes; ++x, at = (at + 1) % count)
            row[x] = pixels[at];
    }
    BarcodeOptions options;
    options.linear = !(flags & 8);
    options.matrix = !(flags & 16);
    options.tryRotate = flags & 32;
    options.firstOnly = flags & 64;
    options.minLineCount = flags & 128 ? 1 : 3;
    (void)ReadBarcodeTexts(page, options);
    return 0;
}
