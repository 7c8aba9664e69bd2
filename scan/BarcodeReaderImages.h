#pragma once

// Copies of a grey image made for the barcode reader's later searches, when
// the page as scanned gave nothing: where a linear code may lie, and that
// part sharpened and enlarged.

#include <QImage>
#include <QRect>

#include <vector>

namespace billscan {

// Parts of a grey image (Format_Grayscale8) that look like the bars of a
// linear code: blocks of 16 x 16 pixels whose edges run almost all one way,
// densely, joined into areas at least three blocks long across the bars and
// two along them. Lines of text have edges both ways; a ruled line has too
// few. Each area comes with room for the quiet zones, the largest first, at
// most three; standing is true for bars that stand (read along rows), false
// for bars lying along the rows (a code turned a quarter). Cost: one pass
// over the samples.
struct LinearCodeRegion {
    QRect area;
    bool standing = true;
};
std::vector<LinearCodeRegion> linearCodeRegions(const QImage& grey);

// The grey image with its edges steepened: each sample pushed away from its
// surroundings (a box of 2 radius + 1 pixels applied twice, close to a
// Gaussian of sigma sqrt(2 (radius^2 + radius) / 3)) by amount times the
// difference, an unsharp mask. Blur narrows the spaces between wide bars
// until no threshold finds them; this gives them back their depth.
QImage sharpened(const QImage& grey, int radius, double amount);

// The grey image at twice its width and height, each new sample between
// its neighbours (bilinear), so that a module of one pixel becomes two.
QImage doubled(const QImage& grey);

} // namespace billscan
