#pragma once

// JPEG pages carried into a PDF without decoding their pixels: the page's
// stream goes in as it is, or with its coefficients requantised to the
// export's tables. Either way there is no colour conversion and no second
// round of DCT and rounding on top of what the coarser tables take away.

#include <QByteArray>

#include <functional>

namespace billscan {

// A JPEG-compressed TIFF page keeps the tables its strips share (JPEGTables
// tag: SOI, DQT/DHT..., EOI) apart from the image data of each strip (SOI,
// SOF, SOS, ..., EOI). Joins them into one interchange stream, as any JPEG
// decoder or a PDF DCTDecode filter reads it: the tables without their EOI,
// then the strip without its SOI. Empty tables give the strip as it is.
// Throws ImagingError(kImagCorrupt) when the strip or non-empty tables do not
// begin with SOI, or the tables do not end with EOI.
QByteArray mergeJpegTables(const QByteArray& tables, const QByteArray& strip);

struct JpegStreamInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    // Three components stored as R, G, B rather than YCbCr (Adobe marker with
    // transform 0, or component ids 'R' 'G' 'B'): a PDF needs ColorTransform 0.
    bool adobeRgb = false;
    bool progressive = false;
    bool arithmetic = false;
};

// Reads the stream's header only (up to the first scan). Throws
// ImagingError(kImagCorrupt) when the header is damaged, the image has an
// implausible size, or it is a kind libjpeg cannot decode (12-bit samples,
// components sampled at no whole fraction of the image's).
JpegStreamInfo inspectJpeg(const QByteArray& stream);

// Brings a stream to the quantisation encodeJpeg(page, factorOne, factorTwo)
// would give it: luminance table for component 0, chrominance table for the
// colour-difference components 1 and 2 of a YCbCr stream; a grey stream uses
// the luminance table only, and an RGB-stored stream uses it for all three
// components, since each of them carries detail.
//
// When every component's quantisers are already at least as coarse as its
// target at every position, the stream itself is returned (same bytes, same
// QByteArray). Otherwise each coefficient becomes round(c * qOld / qNew),
// halves away from zero, kept within what baseline coding can carry, and the
// coefficients are written with the target tables and the standard Huffman
// tables; colour space, sampling and JFIF density stay as they were. Other
// markers (EXIF, ICC, comments) are dropped.
//
// Rounding values that were rounded once already leaves more of them
// non-zero than quantising the page once would: from factor 24 to 40 the
// stream comes out about 11% larger than encodeJpeg at 40 makes it, from
// factor 10 about 2%.
//
// The whole stream is entropy-decoded either way, so that a stream that ends
// early or whose data libjpeg warns about (corrupt data, bad Huffman codes,
// ...) throws ImagingError(kImagCorrupt) rather than reaching the PDF. A
// stream that needs requantising but is progressive, arithmetic-coded or has
// other than 1 or 3 components throws it too; the caller then decodes the
// page instead.
//
// Measured on a 300 dpi A4 colour page (2480 x 3508, 4:2:0, sensor noise),
// release build, median of nine runs: from factor 10 (2.0 MB) to factor 40,
// 33 ms against 44 ms for decodeJpeg + encodeJpeg; from factor 24 (1.2 MB),
// 28 ms against 38 ms; checking an already coarse 0.9 MB page, 10 ms. Huffman
// decoding and encoding take most of it, so optimize_coding stays off: it
// made the output 3% smaller and requantising 18 ms slower.
//
// accept, when given, is asked about the stream's header (from the same
// parse) before anything else is done; false throws
// ImagingError(kImagCorrupt).
QByteArray requantizeJpeg(const QByteArray& stream, int factorOne, int factorTwo,
                          const std::function<bool(const JpegStreamInfo&)>& accept = {});

// Whether requantizeJpeg(stream, factorOne, factorTwo, accept) would give the
// stream back as it is, judged from its header alone: the scan data is not
// decoded, so damage there goes unnoticed. For streams this program made
// itself (one requantised ahead of an export). Throws as inspectJpeg does,
// and ImagingError(kImagCorrupt) when accept says no.
bool jpegNeedsNoRequantizing(const QByteArray& stream, int factorOne, int factorTwo,
                             const std::function<bool(const JpegStreamInfo&)>& accept = {});

// Whether the stream's quantisation tables are exactly those requantizeJpeg
// writes for these factors, judged from the header alone as above. Every
// stream requantizeJpeg rewrites has them; one rewritten for coarser factors
// passes jpegNeedsNoRequantizing too, yet is not what these factors give. Throws as jpegNeedsNoRequantizing does.
bool jpegHasQuantTables(const QByteArray& stream, int factorOne, int factorTwo,
                        const std::function<bool(const JpegStreamInfo&)>& accept = {});

} // namespace billscan
