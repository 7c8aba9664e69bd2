#include "LinearReadCheck.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace billscan {

namespace {

using ZXing::BarcodeFormat;

bool checked(BarcodeFormat format)
{
    return format == BarcodeFormat::Codabar || format == BarcodeFormat::Code39 || format == BarcodeFormat::ITF
        || format == BarcodeFormat::EAN8 || format == BarcodeFormat::EAN13 || format == BarcodeFormat::UPCA
        || format == BarcodeFormat::UPCE;
}

// EAN-8 is read from the middle of an EAN-13 or UPC-A; the four disagree
// with each other.
ZXing::BarcodeFormats kindOf(BarcodeFormat format)
{
    switch (format) {
    case BarcodeFormat::EAN8:
    case BarcodeFormat::EAN13:
    case BarcodeFormat::UPCA:
    case BarcodeFormat::UPCE:
        return BarcodeFormat::EAN8 | BarcodeFormat::EAN13 | BarcodeFormat::UPCA | BarcodeFormat::UPCE;
    default:
        return format;
    }
}

// The read's length in modules, for the symbologies a run of whose bars
// reads as a shorter code; 0 for the others.
double modulesOf(const ZXing::Result& read)
{
    switch (read.format()) {
    case BarcodeFormat::ITF:
        // Two digits take 18 modules (wide elements 3 modules), start and
        // stop 9.
        return 9.0 * double(read.text().size()) + 9.0;
    case BarcodeFormat::EAN8:
        return 67;
    case BarcodeFormat::UPCE:
        return 51;
    case BarcodeFormat::EAN13:
    case BarcodeFormat::UPCA:
        return 95;
    default:
        return 0;
    }
}

bool dark(const ZXing::ImageView& view, int x, int y)
{
    const uint8_t* p = view.data(x, y);
    const ZXing::ImageFormat f = view.format();
    const uint8_t lum = view.pixStride() >= 3
        ? ZXing::RGBToLum(p[ZXing::RedIndex(f)], p[ZXing::GreenIndex(f)], p[ZXing::BlueIndex(f)])
        : *p;
    return lum < 128;
}

// Whether anything darker than mid-grey lies on row y between x0 and x1.
bool inked(const ZXing::ImageView& view, int y, int x0, int x1)
{
    for (int x = x0; x < x1; ++x)
        if (dark(view, x, y))
            return true;
    return false;
}

// Share of the pixels in rows [y0, y1) between x0 and x1 that are dark and
// belong to a run at least minRun pixels long across the rows: bars, not a
// thin rule running along the rows. What lies outside the view counts as
// ink: a code cut by the edge of the view has no quiet zone there.
double barShare(const ZXing::ImageView& view, int y0, int y1, int x0, int x1, int minRun)
{
    const long all = long(y1 - y0) * long(x1 - x0);
    if (all <= 0)
        return 0.0;
    long ink = 0;
    for (int x = x0; x < x1; ++x) {
        int run = 0;
        for (int y = y0; y <= y1; ++y) {
            const bool inside = x >= 0 && x < view.width() && y >= 0 && y < view.height();
            if (y < y1 && (!inside || dark(view, x, y))) {
                ++run;
                continue;
            }
            if (run >= minRun)
                ink += run;
            run = 0;
        }
    }
    return double(ink) / double(all);
}

// What row y between x0 and x1 reads on its own; "" for nothing.
std::string readRow(const ZXing::ImageView& view, int y, int x0, int x1, const ZXing::DecodeHints& hints)
{
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view.cropped(x0, y, x1 - x0, 1), hints))
        if (r.isValid())
            return r.text();
    return {};
}

} // namespace

bool LinearReadHolds(const ZXing::ImageView& view, const ZXing::ImageView& ink, const ZXing::Result& read,
                     ZXing::DecodeHints hints)
{
    if (!checked(read.format()))
        return true;
    // Ends of the first and the last row that read it.
    const ZXing::Position& p = read.position();
    int first = p[0].y, last = first, start = p[0].x, end = start;
    for (const ZXing::PointI& q : p) {
        first = std::min(first, q.y);
        last = std::max(last, q.y);
        start = std::min(start, q.x);
        end = std::max(end, q.x);
    }
    const int length = end - start;
    if (length <= 0 || p[0].y != p[1].y)
        return false;

    // Every row through the block of print the code sits in; the rows that
    // read the same number span its bars.
    const int margin = length / 6 + 4; // room for the quiet zones
    const int x0 = std::max(0, start - margin), x1 = std::min(view.width(), end + margin);
    hints.setFormats(kindOf(read.format())).setMinLineCount(1).setMaxNumberOfSymbols(1).setTryRotate(false);
    int top = first, bottom = last;
    std::map<std::string, int> others;
    for (const int step : {-1, 1}) {
        const int edge = step < 0 ? first : last;
        for (int y = edge + step; y >= 0 && y < view.height() && std::abs(y - edge) <= length; y += step) {
            // The block ends at a row of paper.
            if (!inked(ink, y, x0, x1))
                break;
            const std::string text = readRow(view, y, x0, x1, hints);
            if (text == read.text()) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            } else if (!text.empty() && read.text().find(text) == std::string::npos && ++others[text] == 2) {
                // Another number, read on two rows: a speck misleads one
                // row, not two. (A run of the code's own bars, where a row
                // leaves the code through an edge, reads as part of its
                // number.)
                return false;
            }
        }
    }

    // The quiet zones: paper before and after the code on five modules'
    // worth of rows either side of the middle of its bars (clear of the
    // digits printed below them, and of bearer bars), leaving a gap of two
    // modules for a code slanted by up to about 20 degrees. A number read
    // alike on rows spanning 15 modules or more is a whole code with a mark
    // in a quiet zone (a stamp, a pen stroke, a table's rule): a run of a
    // slanted code's bars changes within a few modules' rows, as a row
    // further along enters and leaves the code through other bars.
    if (const double modules = modulesOf(read); modules > 0) {
        const double module = length / modules;
        const int gap = int(std::lround(2 * module)) + 1;
        const int width = std::max(3, int(std::lround(4 * module)));
        const int reach = std::max(3, int(std::lround(5 * module)));
        const int middle = (top + bottom) / 2;
        if (bottom - top < 15 * module)
            for (const auto& [from, to] :
                 {std::pair{start - gap - width, start - gap}, std::pair{end + gap, end + gap + width}})
                if (barShare(ink, middle - reach, middle + reach + 1, from, to, std::max(3, int(module))) > 0.02)
                    return false;
    }
    return true;
}

} // namespace billscan
