#include "Raster.h"

#include <cstring>

namespace billscan {

namespace {

// Bits [bit, bit + n) of a row of MSB-first packed pixels, n <= 8 and within
// one byte.
inline unsigned bitsAt(const uint8_t* data, size_t bit, int n)
{
    return (unsigned(data[bit >> 3]) >> (8 - n - int(bit & 7))) & ((1u << n) - 1);
}

inline void putBits(uint8_t* data, size_t bit, int n, unsigned value)
{
    data[bit >> 3] = uint8_t(data[bit >> 3] | (value << (8 - n - int(bit & 7))));
}

} // namespace

Raster turnedRaster(const Raster& raster, int quarterTurns)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0)
        return raster;
    const uint32_t w = raster.width;
    const uint32_t h = raster.height;
    Raster out;
    out.bitsPerPixel = raster.bitsPerPixel;
    out.width = turns == 2 ? w : h;
    out.height = turns == 2 ? h : w;
    out.bytes.assign(out.rowBytes() * out.height, 0);
    if (w == 0 || h == 0)
        return out;

    const int bpp = raster.bitsPerPixel;
    const auto rowBits = ptrdiff_t(raster.rowBytes()) * 8;
    // Each row of the result is a straight walk through the source: a
    // column read downwards (left turn) or upwards (right turn), or a row
    // read backwards (half turn). Offsets are in bits from the first pixel.
    for (uint32_t y = 0; y < out.height; ++y) {
        ptrdiff_t x0 = 0, y0 = 0, dx = 0, dy = 0;
        switch (turns) {
        case 1: x0 = ptrdiff_t(w) - 1 - ptrdiff_t(y); dy = 1; break;
        case 2: x0 = ptrdiff_t(w) - 1; y0 = ptrdiff_t(h) - 1 - ptrdiff_t(y); dx = -1; break;
        default: x0 = ptrdiff_t(y); y0 = ptrdiff_t(h) - 1; dy = -1; break;
        }
        ptrdiff_t from = y0 * rowBits + x0 * bpp;
        const ptrdiff_t step = dy * rowBits + dx * bpp;
        uint8_t* target = out.row(y);
        const uint8_t* source = raster.bytes.data();
        if (bpp % 8 == 0) {
            const size_t bytes = size_t(bpp / 8);
            for (uint32_t x = 0; x < out.width; ++x, from += step)
                std::memcpy(target + x * bytes, source + from / 8, bytes);
        } else if (8 % bpp == 0) {
            for (uint32_t x = 0; x < out.width; ++x, from += step)
                putBits(target, size_t(x) * size_t(bpp), bpp, bitsAt(source, size_t(from), bpp));
        } else {
            // Odd sizes (12-bit samples, three 4-bit samples, ...): bit by bit.
            for (uint32_t x = 0; x < out.width; ++x, from += step)
                for (int b = 0; b < bpp; ++b)
                    putBits(target, size_t(x) * size_t(bpp) + size_t(b), 1, bitsAt(source, size_t(from + b), 1));
        }
    }
    return out;
}

} // namespace billscan
