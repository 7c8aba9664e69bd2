#pragma once

namespace billscan {

// How pages are coded and processed, as the codecs and page operations take
// it.
//
// JpegFullChroma: JPEG with the colour kept at full resolution (no 2x2
// chroma subsampling), at a quality kFullChromaQualityStep below the factor's,
// so that a page costs about as many bytes as with subsampling; for grey
// pages, which have no chroma, only the quality differs.
// Bill files hold G4 and JPEG pages; Deflate keeps a page exactly where JPEG
// cannot (a turn that is not exact on JPEG blocks).
enum class TiffCompression { Group4, Jpeg, Deflate, JpegFullChroma };
inline constexpr int kFullChromaQualityStep = 4;
enum class PdfCompression { Group4, Jpeg };
enum class ResizeMethod { AreaAverage };

} // namespace billscan
