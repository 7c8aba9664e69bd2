#include "BarcodeReaderImages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace billscan {

namespace {

constexpr int kBlock = 16;

// Sums of a box of 2r+1 samples along one line (edges repeated).
void boxLine(const uint8_t* in, int n, int step, int r, std::vector<int>& out)
{
    out.assign(size_t(n), 0);
    int sum = 0;
    for (int i = -r - 1; i < r; ++i)
        sum += in[size_t(std::clamp(i, 0, n - 1)) * size_t(step)];
    for (int i = 0; i < n; ++i) {
        sum += in[size_t(std::min(i + r, n - 1)) * size_t(step)] - in[size_t(std::max(i - r - 1, 0)) * size_t(step)];
        out[size_t(i)] = sum;
    }
}

// One pass of a box blur across the rows, then the transposed result: two
// passes give the blur both ways and the image the right way round.
QImage boxAcrossTransposed(const QImage& grey, int r)
{
    const int w = grey.width(), h = grey.height(), n = 2 * r + 1;
    QImage out(h, w, QImage::Format_Grayscale8);
    std::vector<int> line;
    for (int y = 0; y < h; ++y) {
        boxLine(grey.constScanLine(y), w, 1, r, line);
        for (int x = 0; x < w; ++x)
            out.scanLine(x)[y] = uint8_t(line[size_t(x)] / n);
    }
    return out;
}

} // namespace

std::vector<LinearCodeRegion> linearCodeRegions(const QImage& grey)
{
    const int bw = grey.width() / kBlock, bh = grey.height() / kBlock;
    if (bw < 3 || bh < 3)
        return {};
    // 1 bars standing, 2 bars lying, 0 neither. Per block: the sum of the
    // steps between neighbours across the rows and along them, and the
    // number of edges (steps of 8 levels or more that turn from dark to
    // light or back) met along rows and along columns.
    std::vector<uint8_t> kind(size_t(bw) * size_t(bh), 0);
    const size_t n = size_t(bw);
    std::vector<int> across(n), along(n), edgesAcross(n), edgesAlong(n), lastSign(size_t(bw) * kBlock);
    constexpr int kStep = 8;
    for (int by = 0; by < bh; ++by) {
        std::fill(across.begin(), across.end(), 0);
        std::fill(along.begin(), along.end(), 0);
        std::fill(edgesAcross.begin(), edgesAcross.end(), 0);
        std::fill(edgesAlong.begin(), edgesAlong.end(), 0);
        std::fill(lastSign.begin(), lastSign.end(), 0);
        for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
            const uint8_t* row = grey.constScanLine(y);
            const uint8_t* below = grey.constScanLine(std::min(y + 1, grey.height() - 1));
            int sign = 0;
            for (int x = 0; x < bw * kBlock; ++x) {
                const size_t b = size_t(x / kBlock);
                if (x % kBlock == 0)
                    sign = 0;
                const int dx = (x + 1 < grey.width() ? row[x + 1] : row[x]) - row[x];
                const int dy = below[x] - row[x];
                across[b] += std::abs(dx);
                along[b] += std::abs(dy);
                if (std::abs(dx) >= kStep && (dx > 0) != (sign > 0)) {
                    edgesAcross[b] += sign != 0;
                    sign = dx;
                }
                int& columnSign = lastSign[size_t(x)];
                if (std::abs(dy) >= kStep && (dy > 0) != (columnSign > 0)) {
                    edgesAlong[b] += columnSign != 0;
                    columnSign = dy;
                }
            }
        }
        for (int bx = 0; bx < bw; ++bx) {
            const size_t b = size_t(bx);
            // At least 6 levels of step a pixel on average, and three turns
            // a line on most lines: bars and spaces, not one rule.
            constexpr int kDense = 6 * kBlock * kBlock, kTurns = 2 * kBlock;
            if (across[b] >= kDense && across[b] > 3 * along[b] && edgesAcross[b] >= kTurns)
                kind[size_t(by) * n + b] = 1;
            else if (along[b] >= kDense && along[b] > 3 * across[b] && edgesAlong[b] >= kTurns)
                kind[size_t(by) * n + b] = 2;
        }
    }
    // Areas of blocks of one kind, 8-connected.
    struct Found {
        LinearCodeRegion region;
        int blocks;
    };
    std::vector<Found> found;
    std::vector<int> stack;
    for (int start = 0; start < bw * bh; ++start) {
        const uint8_t k = kind[size_t(start)];
        if (k == 0 || k > 2)
            continue;
        int x0 = bw, y0 = bh, x1 = -1, y1 = -1, blocks = 0;
        stack.assign(1, start);
        kind[size_t(start)] = uint8_t(k + 2); // visited
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % bw, y = i / bw;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            ++blocks;
            // Blocks up to three apart across the bars belong together:
            // blur and wide bars leave gaps.
            const int reachX = k == 1 ? 3 : 1, reachY = k == 1 ? 1 : 3;
            for (int dy = -reachY; dy <= reachY; ++dy)
                for (int dx = -reachX; dx <= reachX; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= bw || ny >= bh)
                        continue;
                    const size_t j = size_t(ny) * size_t(bw) + size_t(nx);
                    if (kind[j] == k) {
                        kind[j] = uint8_t(k + 2);
                        stack.push_back(int(j));
                    }
                }
        }
        const bool standing = k == 1;
        const int acrossBars = standing ? x1 - x0 + 1 : y1 - y0 + 1;
        const int alongBars = standing ? y1 - y0 + 1 : x1 - x0 + 1;
        if (acrossBars < 3 || alongBars < 2)
            continue;
        // Room for the quiet zones (10 modules; a code is 50 to 200
        // modules long) and for bars cut by the blocks' edges.
        const QRect blocksArea(x0 * kBlock, y0 * kBlock, (x1 - x0 + 1) * kBlock, (y1 - y0 + 1) * kBlock);
        const int quiet = std::max(blocksArea.width(), blocksArea.height()) / 5 + kBlock;
        const QRect area = (standing ? blocksArea.adjusted(-quiet, -kBlock, quiet, kBlock)
                                     : blocksArea.adjusted(-kBlock, -quiet, kBlock, quiet))
            & grey.rect();
        found.push_back({{area, standing}, blocks});
    }
    // Parts of one code that blur or a stamp split apart overlap once given
    // their quiet zones.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < found.size() && !merged; ++i)
            for (size_t j = i + 1; j < found.size() && !merged; ++j)
                if (found[i].region.standing == found[j].region.standing
                    && found[i].region.area.intersects(found[j].region.area)) {
                    found[i].region.area |= found[j].region.area;
                    found[i].blocks += found[j].blocks;
                    found.erase(found.begin() + std::ptrdiff_t(j));
                    merged = true;
                }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.blocks > b.blocks; });
    std::vector<LinearCodeRegion> regions;
    for (size_t i = 0; i < found.size() && i < 3; ++i)
        regions.push_back(found[i].region);
    return regions;
}

QImage sharpened(const QImage& grey, int radius, double amount)
{
    QImage blurred = grey;
    for (int pass = 0; pass < 2; ++pass)
        blurred = boxAcrossTransposed(boxAcrossTransposed(blurred, radius), radius);
    QImage result(grey.size(), QImage::Format_Grayscale8);
    const int scale = int(amount * 256);
    for (int y = 0; y < grey.height(); ++y) {
        const uint8_t* original = grey.constScanLine(y);
        const uint8_t* mean = blurred.constScanLine(y);
        uint8_t* out = result.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            out[x] = uint8_t(std::clamp(original[x] + ((original[x] - mean[x]) * scale >> 8), 0, 255));
    }
    return result;
}

QImage doubled(const QImage& grey)
{
    const int w = grey.width(), h = grey.height();
    QImage out(2 * w, 2 * h, QImage::Format_Grayscale8);
    if (out.isNull() || w == 0 || h == 0)
        return out;
    // Sample centres: new pixel i lies at old position (i - 0.5) / 2.
    const auto at = [](int i, int n, int& lo, int& hi, int& weightHi) {
        const int pos = 2 * i - 1; // in quarters of an old pixel: (2i - 1) / 4
        lo = std::clamp(pos >= 0 ? pos / 4 : -1, 0, n - 1);
        hi = std::min(lo + 1, n - 1);
        weightHi = pos < 0 ? 0 : pos % 4; // of 4
    };
    const size_t width2 = size_t(2 * w);
    std::vector<int> rowLo(width2), rowHi(width2), rowW(width2);
    for (int x = 0; x < 2 * w; ++x)
        at(x, w, rowLo[size_t(x)], rowHi[size_t(x)], rowW[size_t(x)]);
    for (int y = 0; y < 2 * h; ++y) {
        int lo = 0, hi = 0, wy = 0;
        at(y, h, lo, hi, wy);
        const uint8_t* a = grey.constScanLine(lo);
        const uint8_t* b = grey.constScanLine(hi);
        uint8_t* dst = out.scanLine(y);
        for (int x = 0; x < 2 * w; ++x) {
            const size_t l = size_t(rowLo[size_t(x)]), r = size_t(rowHi[size_t(x)]);
            const int wx = rowW[size_t(x)];
            const int top = a[l] * (4 - wx) + a[r] * wx, bottom = b[l] * (4 - wx) + b[r] * wx;
            dst[x] = uint8_t((top * (4 - wy) + bottom * wy + 8) / 16);
        }
    }
    return out;
}

} // namespace billscan
