#pragma once

#include "ImagingEnums.h"
#include "Page.h"

#include <QByteArray>
#include <QString>

namespace billscan {

// Writes page into the TIFF file at path: a new file (whatever was there is
// overwritten), or with append the file's new last page (created when
// missing). Written in place: callers write into a temporary file
// (WriteThroughTemp) so that a failure leaves nothing to undo.
//
// Compression per page kind:
//   bilevel: Group4 (and Jpeg, which cannot hold 1-bit pixels) give CCITT G4
//            in one strip, the page's own G4 bytes copied when it has them;
//            Deflate/Lzw/PackBits/None store the 1-bit pixels with that codec.
//   grey, colour: Group4 (which cannot hold them) and Jpeg give JPEG, colour
//            as YCbCr 4:2:0, one strip (JpegFullChroma: 4:4:4, see ImagingEnums.h); Deflate is level 1 with the horizontal
//            predictor; Lzw has the predictor too.
// jpegQuality is 1..100. Throws ImagingError.
void writeTiffPage(const QString& path, const Page& page, TiffCompression compression,
                   int jpegQuality, bool append);

// CCITT G4 coding of a bilevel image (Format_Mono, 1 = black) as one strip,
// MSB-first, ending with EOFB: what a PDF CCITTFaxDecode filter with K -1
// expects. Encoded by libtiff into memory. Throws ImagingError.
QByteArray encodeG4(const QImage& mono);

} // namespace billscan
