#pragma once

#include <QString>

#include <algorithm>

namespace billscan {

// A2 at 600 dpi is about 140 million pixels; anything beyond that is a
// damaged header, not a bill, and must not drive a huge allocation.
inline constexpr qint64 kMaxPixels = 150'000'000;
// The largest page at four bytes a pixel. What codings with no bound of
// their own (ZSTD, LZMA, ...) and a wealth of extra samples claim beyond
// that is refused, not allocated: a 16-bit colour page of that size is no
// bill either.
inline constexpr qint64 kMaxPageBytes = kMaxPixels * 4;

// Most decoded bytes one stored byte can give, by how the data is coded.
// Each bound is what the coding can do at best, with room to spare, so no
// real page is refused while a header that claims far more than its file
// holds is caught before any page-sized buffer is allocated.
namespace expansion {
inline constexpr double kNone = 1.0;        // stored as is
inline constexpr double kPackBits = 64.0;   // 2 bytes give at most 128
inline constexpr double kLzw = 3000.0;      // a 12-bit code gives at most 4096 bytes
inline constexpr double kDeflate = 1100.0;  // deflate's limit is 1032:1
// Huffman-coded JPEG needs at least one bit per 8x8 block of every
// component (two in baseline): at most about 1400 decoded bytes a byte even
// with the largest chroma subsampling.
inline constexpr double kJpeg = 2048.0;
} // namespace expansion

// Whether a tile of tileBytes may be allocated for a page (or plane) of
// pageBytes: a tile holds no more than the page, or a few megabytes, and
// what a damaged directory claims beyond that is not allocated.
inline bool tileFitsPage(qint64 tileBytes, qint64 pageBytes)
{
    return tileBytes <= std::max<qint64>(pageBytes, qint64(64) << 20);
}

// Throws ImagingError(kImagCorrupt) when a page of width x height is too
// large to be a page. A reader checks this before it works out from the size
// what the page needs: within these bounds that cannot overflow.
void checkPageDimensions(const QString& path, qint64 width, qint64 height);

// Throws as checkPageDimensions does, when decodedBytes is beyond
// kMaxPageBytes, and when decodedBytes could not come out of storedBytes
// with the given expansion (maxExpansion <= 0 skips that check).
void checkPageSize(const QString& path, qint64 width, qint64 height, qint64 decodedBytes, qint64 storedBytes,
                   double maxExpansion);

} // namespace billscan
