/*
 * Copies the tags of the current directory into a plain struct, so callers must select the page
 * first. A width or height that is missing stays 0.
 */
#include "TiffDirectory.h"

namespace billscan {

TiffDirectory readTiffDirectory(TIFF* tif)
{
    TiffDirectory d;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d.sampleFormat);
    // This tag has no default in TIFF, so it is guessed from the sample count read above: three or
    // more mean RGB, fewer mean white as 0.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric))
        d.photometric = d.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    if (d.photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &d.subsampleAcross, &d.subsampleDown);
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0) {
        // The first extra sample alone decides; an alpha further back is not noticed.
        d.hasAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
        d.associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    d.tiled = TIFFIsTiled(tif);
    return d;
}

} // namespace billscan
