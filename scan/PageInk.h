#pragma once

#include "LeptonicaPtr.h"

#include <QImage>

#include <cstdint>

namespace billscan {

// How clean-up tells print from paper, on a page of any kind.
//
// Ink is what makes a page bilevel: luminance below mid-grey. Paper is light
// and nearly neutral: luminance 224 or more with the colour channels within
// 40 of each other (white and off-white sheets, and the white a turn brings
// in). Everything that is not paper is print: light tints, pale colours,
// shading, the grey rims of ink. A bilevel page has ink and paper only.
inline constexpr int kInkBelow = 128;
inline constexpr int kPaperFrom = 224;
inline constexpr int kPaperChromaBelow = 40;

struct Tone {
    uint8_t luma = 255;
    uint8_t chroma = 0;   // largest channel less smallest
    bool ink() const { return luma < kInkBelow; }
    bool paper() const { return luma >= kPaperFrom && chroma < kPaperChromaBelow; }
};

inline Tone toneOf(uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const uint8_t lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
    return {uint8_t((77u * r + 150u * g + 29u * b) >> 8), uint8_t(hi - lo)};
}

// The tone of a pixel of a page; a bilevel page reads 0 or 255. Formats
// other than the three page formats read as paper.
class ToneReader {
public:
    explicit ToneReader(const QImage& image);
    Tone at(int x, int y) const { return at(x, image_.constScanLine(y)); }
    // x of a row got from row(y), for loops along a row.
    const uint8_t* row(int y) const { return image_.constScanLine(y); }
    Tone at(int x, const uint8_t* row) const
    {
        switch (kind_) {
        case Kind::Mono:
            return {uint8_t((((row[x >> 3] >> (7 - (x & 7))) & 1) != 0) == oneIsInk_ ? 0 : 255), 0};
        case Kind::Grey:
            return {row[x], 0};
        case Kind::Colour:
            return toneOf(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        default:
            return {};
        }
    }

private:
    enum class Kind { Mono, Grey, Colour, Other };
    const QImage& image_;
    Kind kind_;
    bool oneIsInk_;
};

// 1 bpp masks of a page at full resolution (1 = set): its ink, and all that
// is not paper (which holds the ink).
struct PageInk {
    PixPtr ink;
    PixPtr print;
};
// Null masks when memory runs short or the format is none of ours.
PageInk inkOfPage(const QImage& image);

// Pixels set in mask (0 for a null mask).
long long setPixels(PIX* mask);

} // namespace billscan
