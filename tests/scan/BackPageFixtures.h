#pragma once

// Back pages of two-page bills, generated in code: blank backs as scanners
// deliver them (scanner noise and dust, the other side's print showing
// through, punch holes, the scanner's dark border) and backs with something
// of their own on them (faint pencil, a small date stamp, a signature in
// light blue ink, a small red seal), each among the same scanning artefacts.
// A sheet is drawn in colour, as the scanner sees it, and then made the kind
// of page a scanner set to that mode gives: grey, colour, or bilevel by the
// scanner's threshold at mid-grey.

#include "Page.h"

#include <QImage>
#include <QSizeF>

#include <functional>
#include <vector>

namespace billscan::test {

struct BackSheet {
    QSizeF sizeMm;
    double dpi;
    unsigned seed;
};

struct BackKind {
    const char* name;
    bool blank;   // nothing of its own: a back to drop
    // Draws the sheet on white paper, in RGB32.
    std::function<void(QImage& sheet, const BackSheet& s)> draw;
};

// Every kind, blank ones first.
const std::vector<BackKind>& BackKinds();

// Lighter or heavier versions of some kinds, to find where the decision's
// limits lie: bleed-through of the given strength (BleedThrough: 0.17; the
// share of the other side's darkness that shows) with dark grains a square
// millimetre of its darkest parts (BleedThroughGrains: 0.28); dust specks a
// square centimetre (ScannerNoise: 2.3); a pencil note whose darkest points
// take this share of the pencil's colour (FaintPencilNote: 0.95).
BackKind BleedThroughAt(double strength, double grains);
BackKind DustAt(double perCm2);
BackKind PencilAt(double strongest);

// The sheet of a kind as the scanner sees it (RGB32).
QImage DrawBackSheet(const BackKind& kind, const BackSheet& s);
// A colour drawing as a page of the kind given by depth (1, 8 or 24); grey
// and bilevel pages are what a scanner set to those modes gives (bilevel:
// its threshold at mid-grey).
PagePtr ScannedAs(const QImage& drawing, double dpi, int depth);

} // namespace billscan::test
