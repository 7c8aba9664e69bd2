#pragma once

// Quarter turns of a JPEG page without a second round of JPEG coding.
//
// A JPEG image is stored as 8x8 blocks of DCT coefficients, grouped into
// MCUs (8x8 for grey and full-resolution colour, 16x16 with 2x2 chroma
// subsampling). The coefficients of a block can be turned exactly, so a turn
// done on them loses nothing, keeps the file's size and quality, and four
// turns give back the very same stream. That only works while every MCU of
// the turned image is whole except along its right and bottom edges, the one
// place where an image may end inside one: a left turn needs the width to be
// a whole number of MCUs, a right turn the height, a half turn both. A 300
// dpi A4 page of 2480 x 3508 with 2x2 subsampling (16-pixel MCUs) turns
// left exactly, but not right: its last MCU row holds 4 rows of the page and
// 12 of padding, and a right turn would put that row on the left edge. The
// content would have to move by 4 pixels against the block grid, which
// changes every block; at 200 dpi (1654 x 2339) neither way is exact.
//
// Such a turn is done on the decoded pixels instead, and the page must then
// be stored without loss of its own (see turnJpeg): re-encoding it as JPEG
// would lose detail a second time, and cutting off the partial MCU (what
// jpegtran's -trim does) would lose up to 15 rows or columns of the page.

#include "Page.h"

#include <QByteArray>

#include <optional>

namespace billscan {

struct TurnedJpeg {
    // The turned stream, when the turn could be done on the coefficients.
    QByteArray stream;
    // Otherwise the turned pixels (Grayscale8 or RGB888), exactly as a JPEG
    // decoder shows the page turned; the caller stores them losslessly.
    PagePtr pixels;
};

// Turns a complete JPEG stream by quarterTurns quarter turns (+1 a quarter
// turn left, anticlockwise; -1 right; any whole number).
//
// Turns done on coefficients and turns done on pixels do not give quite the
// same pixels: a decoder's rounding and its smoothing of subsampled chroma
// are not symmetric, so a page decoded after a coefficient turn differs from
// the decoded page turned by up to 3 levels in a few percent of samples. So
// that a page turned back and forth comes back exactly as it was, pixels are
// always taken in one orientation: the one in which the page's partial MCUs
// lie along the bottom edge (a page turned left from it is first turned back
// on its coefficients, which is exact). Upright A4 pages scanned at 300 or
// 200 dpi are in that orientation already, as is every page whose width and
// height both end inside an MCU.
//
// Nothing (std::nullopt) for a stream whose chroma sampling the transformer
// does not know, or is not the same across and down (a quarter turn makes
// 2x1 into 1x2, which a TIFF file cannot describe): the caller decodes those
// pages by other means. Throws ImagingError(kImagCorrupt) for a damaged
// stream (truncated, bad entropy data) or one of an implausible size.
std::optional<TurnedJpeg> turnJpeg(const QByteArray& stream, int quarterTurns);

} // namespace billscan
