#pragma once

#include <QString>

namespace billscan {

// Rewrites the TIFF file at path with page pageNumber (1-based) turned by
// quarterTurns quarter turns (+1 a quarter turn left, anticlockwise; -1 one
// to the right; any whole number, 0 leaving the file alone), and every other
// page as it was, in its place.
//
// Nothing of the bill is lost:
// - The other pages are copied as stored: the same bytes of image data, the
//   same tags (and tags private to other programs), nothing decoded.
// - The turned page keeps its coding and its resolution (across and down
//   swap places): a JPEG page is turned on its coefficients where its size
//   allows (JpegRotate.h), a page of any other coding is decoded, turned and
//   coded again the way it was (G4 stays G4, a palette stays a palette, 16
//   bits stay 16 bits). A JPEG page whose size does not allow the exact
//   turn, and the rare page that cannot be coded again as it was (old-style
//   JPEG, a coding libtiff only reads), is stored as the pixels a reader
//   shows, Deflate-coded (bilevel pages as G4): larger, but without loss.
//
// The new file is written beside the old one and takes its name only when
// complete, flushed to the disk and checked (WriteThroughTemp). Any failure
// leaves the old file exactly as it was and throws ImagingError: a page
// number outside the file (kImagNoSuchPage), a file that is damaged, cut
// short or cannot be decoded anywhere (kImagCorrupt; a bill is never
// written shorter), a full disk or other write failure (kImagWriteFailed,
// with the system's reason).
void rotateTiffPage(const QString& path, int pageNumber, int quarterTurns);

} // namespace billscan
