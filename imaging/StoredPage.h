#pragma once

#include <QByteArray>

namespace billscan {

// A page as its file stores it, compressed, for writers that can carry the
// data over without decoding a pixel: the PDF export copies a G4 page's code
// as it is and a JPEG page's coefficients (Page.h holds decoded pages).
struct StoredPage {
    enum class Coding { G4, Jpeg };
    Coding coding = Coding::G4;
    int width = 0;
    int height = 0;
    int bitDepth = 1;   // 1 bilevel (G4), 8 grey or 24 colour (JPEG)
    double xdpi = 0;
    double ydpi = 0;
    // G4: the one strip, MSB first, a 1 bit black. JPEG: a complete
    // interchange stream (the file's shared tables merged in), YCbCr for
    // colour, as a PDF DCTDecode filter reads it.
    QByteArray data;
};

} // namespace billscan
