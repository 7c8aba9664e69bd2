#pragma once

#include "Page.h"

#include <QString>

#include <vector>

namespace billscan {

// What the barcode search looks for. The defaults are those of the bill
// scanner: every symbology that bills carry, rotated codes included.
struct BarcodeOptions {
    // Code 128, Code 39, Code 93, Codabar, EAN-8/13, UPC-A/E, ITF.
    bool linear = true;
    // QR Code, DataMatrix, PDF417.
    bool matrix = true;
    // Also look for codes turned a quarter (printed upright, or a bill fed
    // sideways); codes upside down are read either way.
    bool tryRotate = true;
    // A linear code counts only when this many scan lines through it agree.
    // One line can be fooled by a stain or a cut; a wrong bill number is worse
    // than none.
    int minLineCount = 3;
    // Stop at the first code found, which is all that naming a bill needs:
    // the search for matrix codes is skipped when a linear code is found.
    bool firstOnly = false;
    // The page as scanned. false for a copy made for the search (cleaned,
    // another part of the page turned): no read of it names a bill unless a
    // second look agrees.
    bool asScanned = true;
};

// Texts of the barcodes found on the page, in the order the reader reports
// them (the first is the one a bill is named after): at most one linear code
// (the first found; linear codes are looked for before matrix codes), then
// every matrix code. Empty when none is found or the page cannot be
// searched. Only reads that pass the symbology's own checks are returned:
// check characters, error correction, quiet zones and minLineCount, and for
// linear codes a second read a few modules further across their bars (which
// a run of a slanted code's bars, read as a shorter code, does not pass).
// A PDF417 at error correction level 0 is not trusted (its two check
// codewords pass a misread symbol too often). Code 39 is read without the
// full-ASCII extension, so its shift characters come back as they are
// printed ("+A", not "a"); Codabar comes back without its start and stop
// characters.
//
// Any page kind; a bilevel page is searched as it is (no thresholding).
// A grey or colour page is searched through zxing-cpp's own thresholds, then
// made bilevel by each pixel's surroundings (locallyThresholdedPage); and,
// only while nothing is agreed on: in the colour channel where a red stamp
// or blue pen strokes fade into the paper; at a half and a third of its size
// when it is 1000 pixels long or more; and, where something looks like the
// bars of a linear code (in a large image's copy at half its size), that
// part doubled and sharpened (modules of 1 to 1.5 pixels) and sharpened at
// its size (blur); while a number read waits for a second look, at a half
// and a third of its size whatever its size, those parts enlarged by
// smoothing to one and a half and three times their size, sharpened, and
// the whole image (under 1000 pixels) half as large again. Where the colour
// channel reads something, the looks after it search the channel. Each copy
// is searched at both thresholds.
//
// A wrong number is worse than none: only what zxing-cpp's first try reads
// on the page as scanned (the bilevel page as it is, a grey or colour
// page's samples) stands on its own. A number any other search finds, and
// an EAN-13, EAN-8, UPC-A or UPC-E of fewer than 2.5 pixels a module (one
// check digit) even from that first try, is returned only when a second
// look reads it alike on another grid of samples: the page reduced (a
// bilevel page's grey copy too) or the bars enlarged by smoothing, against
// the page's own samples or its doubled copy. The same samples at the other
// threshold, sharpened otherwise or doubled are no second look: they
// misread blur alike. An EAN/UPC of under 1.35 pixels of the page a module
// is not taken at all. A read no second look agrees with is dropped, as if
// nothing had been found.
// Never throws.
std::vector<QString> ReadBarcodeTexts(const Page& page, const BarcodeOptions& options = {});
// The same, for a grey or colour page whose locallyThresholdedPage the
// caller holds already (ignored when it does not fit the page).
std::vector<QString> ReadBarcodeTexts(const Page& page, const Page& thresholded, const BarcodeOptions& options);

} // namespace billscan
