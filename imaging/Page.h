#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

namespace billscan {

// Resolution given to pages whose file carries none. 200 dpi is the scanner's
// default setting and the resolution the barcode search area is tuned for.
inline constexpr double kDefaultDpi = 200.0;

// One page: pixels plus the metadata that must
// travel with them. Immutable once built; shared as PagePtr (the "DIB").
//
// Pixel formats used:
//   bilevel: QImage::Format_Mono, colour table {0: white, 1: black}
//   grey:    QImage::Format_Grayscale8
//   colour:  QImage::Format_RGB888
struct Page {
    QImage image;
    double xdpi = kDefaultDpi;
    double ydpi = kDefaultDpi;

    // The page's original CCITT G4 data (one strip, MSB-first bit order, a 1
    // bit meaning black), kept only while the pixels are unmodified so that
    // writers can copy it instead of re-encoding.
    QByteArray g4Data;

    int bitDepth() const;   // 1, 8 or 24; 0 for a null image
    int width() const { return image.width(); }
    int height() const { return image.height(); }
};

using PagePtr = std::shared_ptr<const Page>;

} // namespace billscan
