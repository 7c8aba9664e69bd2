#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace billscan {

// Pixels as a TIFF page holds them once decoded, whatever they mean: rows of
// width pixels of bitsPerPixel bits each (one sample or all samples of a
// pixel), every row starting on a byte. Turning a page this way keeps its
// bit depth, colour map and sample layout exactly as they were.
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitsPerPixel = 0;
    std::vector<uint8_t> bytes;

    size_t rowBytes() const { return (size_t(width) * size_t(bitsPerPixel) + 7) / 8; }
    uint8_t* row(uint32_t y) { return bytes.data() + size_t(y) * rowBytes(); }
    const uint8_t* row(uint32_t y) const { return bytes.data() + size_t(y) * rowBytes(); }
};

// The raster turned by quarterTurns quarter turns, +1 being a quarter turn
// left (anticlockwise) and -1 one to the right; any whole number. Pixels move
// as they are, bit for bit. Throws std::bad_alloc when the result does not
// fit in memory.
Raster turnedRaster(const Raster& raster, int quarterTurns);

} // namespace billscan
