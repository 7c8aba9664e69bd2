#pragma once

// Bill pages with barcodes on them, generated in code: symbols from zxing-cpp's
// writer drawn with whole pixels per module, as a laser printer prints them,
// and the kinds of damage a scanned bill brings along.

#include "Page.h"

#include <ZXing/BarcodeFormat.h>

#include <QImage>
#include <QPoint>

#include <string>
#include <vector>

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

// --- images as the real world delivers them -------------------------------

// One symbology bills carry, with a number of its kind and the module it is
// usually printed with at 300 dpi.
struct Family {
    const char* name; // file-name form: "ean13", "code128", ...
    Symbol symbol;
};
// Codabar, Code 128/39/93, DataMatrix, EAN-13/8, ITF, PDF417, QR, UPC-A/E.
const std::vector<Family>& barcodeFamilies();

// What scanners, cameras and paper do to a code besides breaking it.
enum class Condition {
    Clean,         // laser print on white paper, scanned at 300 dpi
    UnevenLight,   // a gradient and a vignette: one side in shadow
    Faded,         // thermal paper: grey ink, low contrast, fading along the code
    LowResolution, // 150 dpi: modules of 1 to 1.5 pixels
    Jpeg,          // JPEG artefacts (quality 30 to 60)
    Blur,          // Gaussian blur of 1 to 2 pixels
    Perspective,   // a slight perspective warp and turn
    Overwritten,   // a stamp or pen strokes across the code
    Small,         // small modules, print close to the code
    ColouredPaper, // yellow, pink, blue or green paper; red or blue ink
    Photo,         // a phone photo: light, perspective, blur, noise, JPEG
    CloseUp,       // a phone photo from close by: twice the size, soft, noisy
    SmallSoft,     // a small code photographed: modules of 1 to 3 pixels (any
                   // fraction), soft, uneven light, a little perspective, JPEG
};
const std::vector<Condition>& allConditions();
const char* conditionName(Condition condition);

// A piece of a bill (about 700 x 600 pixels at 300 dpi) with lines of print and
// the symbol (none when its text is empty), under the condition; each seed
// places and varies it differently. Colour (RGB888); dpi is the resolution
// the image has (150 for LowResolution, 600 for CloseUp). SmallSoft gives a
// smaller piece, just larger than the code, at 100 dpi for each pixel of a
// module (100 to 300).
struct RealImage {
    QImage image;
    double dpi = 300;
};
RealImage realWorldImage(const Symbol& symbol, Condition condition, unsigned seed);

// A number of the symbology's kind as zxing-cpp reads it back, check digits
// included (EAN-13, EAN-8, UPC-A, UPC-E), different for each seed; for the
// symbologies of barcodeFamilies() that are linear.
std::string randomNumber(ZXing::BarcodeFormat format, unsigned seed);
// UPC-E's number (8 digits) as the UPC-A it stands for (12), "" for another length.
std::string expandedUpce(const std::string& upce);

} // namespace billscan::test
