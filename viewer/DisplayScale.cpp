/*
 * Shrinks a page in two stages: BoxReduce averages whole k x k blocks, then Qt's smooth scaling
 * covers the remaining fraction. ReduceForDisplay first brings the page to one of the three
 * formats BoxReduce can read, and skips either stage when it has nothing to do.
 */
#include "DisplayScale.h"

#include <algorithm>
#include <vector>

namespace billscan {

namespace {

// Area average over k x k blocks (edge blocks are partial).
QImage BoxReduce(const QImage& src, int k)
{
    const int w = src.width(), h = src.height();
    // Rounded up so that leftover pixels get a block of their own: 401 pixels at k = 2 give 201
    // blocks, the last one a single pixel wide.
    const int ow = (w + k - 1) / k, oh = (h + k - 1) / k;
    const bool mono = src.format() == QImage::Format_Mono;
    const int channels = src.format() == QImage::Format_RGB888 ? 3 : 1;
    QImage out(ow, oh, channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    // Holds the totals for one output row, with channels interleaved, and is cleared before the
    // next row.
    std::vector<int> sum(size_t(ow) * channels);
    // Index 0 of the bilevel colour table is white.
    const bool zeroIsWhite = mono && src.colorCount() >= 1 && qGray(src.color(0)) > 127;
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sum.begin(), sum.end(), 0);
        const int y1 = std::min(h, (oy + 1) * k);
        for (int y = oy * k; y < y1; ++y) {
            const uchar* line = src.constScanLine(y);
            if (mono) {
                for (int x = 0; x < w; ++x) {
                    // Format_Mono packs the leftmost pixel into the highest bit: x = 10 is bit 5
                    // of byte 1.
                    const bool bit = (line[x >> 3] >> (7 - (x & 7))) & 1;
                    // White counts as 255 whichever index stands for it: with white at index 0 a
                    // clear bit adds 255, otherwise a set bit does.
                    sum[size_t(x / k)] += (bit != zeroIsWhite) ? 255 : 0;
                }
            } else if (channels == 1) {
                for (int x = 0; x < w; ++x)
                    sum[size_t(x / k)] += line[x];
            } else {
                for (int x = 0; x < w; ++x) {
                    int* s = &sum[size_t(x / k) * 3];
                    s[0] += line[3 * x];
                    s[1] += line[3 * x + 1];
                    s[2] += line[3 * x + 2];
                }
            }
        }
        const int rows = y1 - oy * k;
        uchar* o = out.scanLine(oy);
        for (int ox = 0; ox < ow; ++ox) {
            const int cols = std::min(w, (ox + 1) * k) - ox * k;
            // Divides by the pixels really summed, since dividing an edge block by k * k would
            // darken it.
            const int n = rows * cols;
            for (int c = 0; c < channels; ++c)
                o[ox * channels + c] = uchar(sum[size_t(ox) * channels + c] / n);
        }
    }
    return out;
}

} // namespace

QImage ReduceForDisplay(const QImage& page, QSize target)
{
    // An empty target must leave here, because its sides are divisors below.
    if (page.isNull() || target.isEmpty())
        return {};
    QImage src = page;
    if (src.format() != QImage::Format_Mono && src.format() != QImage::Format_Grayscale8
        && src.format() != QImage::Format_RGB888)
        src = src.convertToFormat(QImage::Format_RGB888);
    // The smaller ratio keeps both sides at or above the target: 1000 x 700 for 300 x 210 gives k
    // = 3 and 334 x 234. When enlarging, k is 0 and no averaging is done.
    const int k = std::min(src.width() / target.width(), src.height() / target.height());
    if (k >= 2)
        src = BoxReduce(src, k);
    else if (src.format() == QImage::Format_Mono)
        src = src.convertToFormat(QImage::Format_Grayscale8);
    if (src.size() == target)
        return src;
    return src.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace billscan
