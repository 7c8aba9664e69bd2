#pragma once

#include <tiffio.h>

#include <cstdint>

namespace billscan {

// What the readers and the page turner need to know of a TIFF page (the
// current directory of an open file), with TIFF's defaults filled in.
struct TiffDirectory {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t subsampleAcross = 1;  // YCbCr chroma subsampling
    uint16_t subsampleDown = 1;
    bool hasAlpha = false;         // first extra sample is alpha
    bool associatedAlpha = false;  // ... and premultiplied
    bool tiled = false;
};

TiffDirectory readTiffDirectory(TIFF* tif);

} // namespace billscan
