#pragma once

#include <tiffio.h>

namespace billscan {

// The tags of a TIFF page, in groups by what they say about it, so that a
// page rewritten in another shape can take over the tags that still hold.
enum TiffTagGroup : unsigned {
    // Size and how the data is cut up: width, length, rows per strip, tiles.
    kTagsLayout = 1u << 0,
    // What a decoded pixel is: bits and samples, photometric, planar
    // configuration, sample format, extra samples, colour map, YCbCr.
    kTagsSamples = 1u << 1,
    // How the samples are coded: compression, fill order, predictor, fax
    // options.
    kTagsCoding = 1u << 2,
    // The tables a JPEG page's strips share; they fit only the strips they
    // came with.
    kTagsJpegTables = 1u << 4,
    // The rest: resolution, orientation, page number, names, dates, colour
    // profile, XMP, and tags private to some program (kept as they are).
    kTagsDescription = 1u << 3,
    kTagsAll = kTagsLayout | kTagsSamples | kTagsCoding | kTagsJpegTables | kTagsDescription,
};

// Copies the tags of the given groups from the current page of from into the
// page being written on to, in an order libtiff accepts (compression before
// its options, bits per sample before the colour map). With swapResolution
// the horizontal and vertical resolution change places, as a quarter turn
// needs. Tags that point at other directories (EXIF, sub-images) are not
// copied: what they point at is not carried over. False, with libtiff's
// message on to's handle, when to refuses a value.
bool copyTiffTags(TIFF* from, TIFF* to, unsigned groups, bool swapResolution);

} // namespace billscan
