#pragma once

#include "Page.h"

#include <QByteArray>
#include <QString>

namespace billscan {

// The control's JPEG "factors" grow as the file shrinks: quality = 100 - factor,
// kept within libjpeg's 1..100. The factors used in practice, 24 to 30, give
// quality 76 to 70; factor 40 gives 60.
int jpegQualityFromFactor(int factor);

// Encodes a page as a baseline JFIF stream with libjpeg-turbo. Factor one sets
// the luminance quantisation table, factor two the chrominance one (the JPEG
// standard's example tables, scaled as libjpeg scales for a quality). Colour
// is YCbCr 4:2:0; a bilevel page is written as 8-bit grey. The JFIF density
// carries the page's resolution in dots per inch. Throws ImagingError.
QByteArray encodeJpeg(const Page& page, int factorOne, int factorTwo);
// Writes encodeJpeg's stream as the file at path, in place: callers write
// into a temporary file (WriteThroughTemp). Throws ImagingError.
void writeJpegFile(const QString& path, const Page& page, int factorOne, int factorTwo);

} // namespace billscan
