#include "ScannerBorder.h"

#include "PageInk.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace billscan {

namespace {

constexpr double kMaxBandMm = 12.0;
constexpr double kMaxBandShare = 0.08;
constexpr double kMinThicknessMm = 2.0;
constexpr double kStraightMm = 0.5;
constexpr double kMaxSlopeDegrees = 10.0;
constexpr double kMaxOddLines = 0.02;
constexpr double kMinTouching = 0.25;
constexpr double kBridgeMm = 0.25;
constexpr double kRimMm = 0.5;
constexpr double kMaxLumaDeviation = 20.0;
constexpr double kMaxMeanChroma = 32.0;
constexpr double kMaxLightShare = 0.05;

enum class Edge { Left, Right, Top, Bottom };

int pixelsFor(double mm, double dpi)
{
    return int(std::lround(mm * dpi / 25.4));
}

enum class Kind : uint8_t { Paper, Ink, Other };

Kind kindOf(Tone t)
{
    return t.ink() ? Kind::Ink : t.paper() ? Kind::Paper : Kind::Other;
}

// The pixels within depth of one edge, as lines across it: at(line, i) is
// the kind of the i-th pixel in from the edge on that line. Kept in the
// page's own row order, so that it is filled and read along rows.
struct Strip {
    Edge edge;
    int lines = 0;
    int depth = 0;
    std::vector<Kind> kinds;
    bool rows() const { return edge == Edge::Left || edge == Edge::Right; }
    Kind at(int line, int i) const
    {
        return kinds[rows() ? size_t(line) * size_t(depth) + size_t(i) : size_t(i) * size_t(lines) + size_t(line)];
    }
    // The page pixel of at(line, i).
    QPoint pixel(int line, int i, QSize page) const
    {
        switch (edge) {
        case Edge::Left:
            return {i, line};
        case Edge::Right:
            return {page.width() - 1 - i, line};
        case Edge::Top:
            return {line, i};
        case Edge::Bottom:
        default:
            return {line, page.height() - 1 - i};
        }
    }
};

Strip stripOf(const ToneReader& reader, QSize page, Edge edge, int depth)
{
    const int w = page.width(), h = page.height();
    Strip s{edge, 0, depth, {}};
    s.lines = s.rows() ? h : w;
    s.kinds.resize(size_t(s.lines) * size_t(depth));
    Kind* out = s.kinds.data();
    if (s.rows()) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = reader.row(y);
            for (int i = 0; i < depth; ++i)
                *out++ = kindOf(reader.at(edge == Edge::Left ? i : w - 1 - i, row));
        }
    } else {
        for (int i = 0; i < depth; ++i) {
            const uint8_t* row = reader.row(edge == Edge::Top ? i : h - 1 - i);
            for (int x = 0; x < w; ++x)
                *out++ = kindOf(reader.at(x, row));
        }
    }
    return s;
}

// Lines that have ink within `reach` of the edge: a band touches the edge
// on at least a quarter of its lines, so an edge with few is passed over
// without reading further (most pages: white margins).
int linesInkedAtEdge(const ToneReader& reader, QSize page, Edge edge, int reach)
{
    const Strip probe = stripOf(reader, page, edge, reach);
    int n = 0;
    for (int l = 0; l < probe.lines; ++l)
        for (int i = 0; i < reach; ++i)
            if (probe.at(l, i) == Kind::Ink) {
                ++n;
                break;
            }
    return n;
}

// One line across the edge: paper from the edge up to `paper`, then a dark
// run up to `end`, crossing gaps up to the bridge before bridgeUntil (dust
// inside the band; print just beyond its side stays apart). `full`: the dark
// run goes on to the strip's end, so it is no band.
struct LineRun {
    int paper = 0;
    int end = 0;
    bool full = false;
    bool dark() const { return end > paper; }
};

// The runs of all lines, reading the strip in its own order.
std::vector<LineRun> runsOf(const Strip& s, int bridge, const std::function<int(int)>& bridgeUntil)
{
    struct State {
        int paper = 0, last = -1, gap = 0, until = 0;
        bool inPaper = true, done = false;
    };
    std::vector<State> states(size_t(s.lines));
    for (int l = 0; l < s.lines; ++l)
        states[size_t(l)].until = bridgeUntil(l);
    const auto step = [&](State& st, int i, Kind k) {
        if (st.done)
            return;
        if (st.inPaper) {
            if (k == Kind::Paper) {
                st.paper = i + 1;
                return;
            }
            st.inPaper = false;
        }
        if (k == Kind::Ink) {
            st.last = i;
            st.gap = 0;
        } else if (++st.gap > (i < st.until ? bridge : 0)) {
            st.done = true;
        }
    };
    const Kind* k = s.kinds.data();
    if (s.rows()) {
        for (int l = 0; l < s.lines; ++l)
            for (int i = 0; i < s.depth; ++i)
                step(states[size_t(l)], i, *k++);
    } else {
        for (int i = 0; i < s.depth; ++i)
            for (int l = 0; l < s.lines; ++l)
                step(states[size_t(l)], i, *k++);
    }
    std::vector<LineRun> runs(size_t(s.lines));
    for (int l = 0; l < s.lines; ++l) {
        const State& st = states[size_t(l)];
        runs[size_t(l)] = {st.paper, st.last < 0 ? st.paper : st.last + 1, st.last >= 0 && !st.done};
    }
    return runs;
}

struct Line {
    double a = 0, b = 0; // end ~ a + b * line
    double at(int l) const { return a + b * l; }
};

std::optional<Line> fitLine(const std::vector<int>& lines, const std::vector<LineRun>& runs)
{
    if (lines.size() < 2)
        return std::nullopt;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const int l : lines) {
        const double y = runs[size_t(l)].end;
        n += 1;
        sx += l;
        sy += y;
        sxx += double(l) * l;
        sxy += double(l) * y;
    }
    const double det = n * sxx - sx * sx;
    if (det <= 0)
        return Line{sy / n, 0};
    const double b = (n * sxy - sx * sy) / det;
    return Line{(sy - b * sx) / n, b};
}

// The lines whose end lies within reach of the line.
std::vector<int> near(const std::vector<int>& lines, const std::vector<LineRun>& runs, const Line& fit, double reach)
{
    std::vector<int> kept;
    for (const int l : lines)
        if (std::abs(runs[size_t(l)].end - fit.at(l)) <= reach)
            kept.push_back(l);
    return kept;
}

struct Rules {
    int bridge, tolerance, minThickness, rim, corner;
    double maxSlope;
};

// Where the band ends on each line (0 where it has none), or nothing when
// the edge has no band.
std::optional<std::vector<int>> bandOf(const Strip& s, const ToneReader& reader, QSize page, const Rules& rules)
{
    const std::vector<LineRun> runs = runsOf(s, rules.bridge, [&](int) { return s.depth; });
    const auto inCorner = [&](int l) { return l < rules.corner || l >= s.lines - rules.corner; };

    std::vector<int> candidates;
    for (int l = 0; l < s.lines; ++l)
        if (!inCorner(l) && runs[size_t(l)].dark() && !runs[size_t(l)].full)
            candidates.push_back(l);
    if (int(candidates.size()) < rules.minThickness)
        return std::nullopt;
    // Least squares, then again without the lines far off (print touching
    // the band), then on the lines within the tolerance.
    std::optional<Line> fit = fitLine(candidates, runs);
    for (const double reach : {3.0 * rules.tolerance, double(rules.tolerance)}) {
        if (!fit)
            return std::nullopt;
        fit = fitLine(near(candidates, runs, *fit, reach), runs);
    }
    if (!fit || std::abs(fit->b) > rules.maxSlope)
        return std::nullopt;

    int judged = 0, odd = 0, banded = 0, touching = 0, thickest = 0;
    long long darkPixels = 0, lightPixels = 0;
    double lumaSum = 0, lumaSquares = 0, chromaSum = 0;
    for (int l = 0; l < s.lines; ++l) {
        if (inCorner(l))
            continue;
        ++judged;
        const LineRun& r = runs[size_t(l)];
        const double expected = fit->at(l);
        if (r.full || (r.dark() && std::abs(r.end - expected) > rules.tolerance) ||
            (!r.dark() && expected > rules.tolerance)) {
            ++odd;
            continue;
        }
        if (!r.dark())
            continue;
        ++banded;
        touching += r.paper == 0;
        thickest = std::max(thickest, r.end - r.paper);
        for (int i = r.paper; i < r.end; ++i) {
            const QPoint p = s.pixel(l, i, page);
            const Tone t = reader.at(p.x(), p.y());
            if (!t.ink()) {
                ++lightPixels;
                continue;
            }
            ++darkPixels;
            lumaSum += t.luma;
            lumaSquares += double(t.luma) * t.luma;
            chromaSum += t.chroma;
        }
    }
    if (judged == 0 || odd > kMaxOddLines * judged || banded < rules.minThickness || thickest < rules.minThickness ||
        touching < kMinTouching * banded || darkPixels == 0 ||
        lightPixels > kMaxLightShare * double(darkPixels + lightPixels))
        return std::nullopt;
    const double mean = lumaSum / double(darkPixels);
    const double variance = std::max(0.0, lumaSquares / double(darkPixels) - mean * mean);
    if (std::sqrt(variance) > kMaxLumaDeviation || chromaSum / double(darkPixels) > kMaxMeanChroma)
        return std::nullopt;

    // The band on each line: as far as its dark run goes, but not past the
    // straight side (print touching it stays), then the sheet's lighter rim.
    const auto side = [&](int l) { return int(std::floor(fit->at(l))); };
    const std::vector<LineRun> removal =
        runsOf(s, rules.bridge, [&](int l) { return side(l) - rules.tolerance; });
    std::vector<int> ends(size_t(s.lines), 0);
    for (int l = 0; l < s.lines; ++l) {
        const LineRun& r = removal[size_t(l)];
        if (!r.dark())
            continue;
        int end = std::min(r.end, std::clamp(side(l) + rules.tolerance, 0, s.depth));
        if (end <= r.paper)
            continue;
        if (end == r.end) {
            const int rimEnd = std::min(s.depth, end + rules.rim);
            while (end < rimEnd && s.at(l, end) == Kind::Other)
                ++end;
        }
        ends[size_t(l)] = end;
    }
    return ends;
}

void addBand(PIX* mask, const Strip& s, const std::vector<int>& ends)
{
    const int w = int(pixGetWidth(mask)), h = int(pixGetHeight(mask));
    for (int l = 0; l < s.lines; ++l) {
        const int n = ends[size_t(l)];
        if (n <= 0)
            continue;
        switch (s.edge) {
        case Edge::Left:
            pixRasterop(mask, 0, l, n, 1, PIX_SET, nullptr, 0, 0);
            break;
        case Edge::Right:
            pixRasterop(mask, w - n, l, n, 1, PIX_SET, nullptr, 0, 0);
            break;
        case Edge::Top:
            pixRasterop(mask, l, 0, 1, n, PIX_SET, nullptr, 0, 0);
            break;
        case Edge::Bottom:
            pixRasterop(mask, l, h - n, 1, n, PIX_SET, nullptr, 0, 0);
            break;
        }
    }
}

} // namespace

PixPtr ScannerBorder(const QImage& image, double xdpi, double ydpi)
{
    const int w = image.width(), h = image.height();
    PixPtr mask(pixCreate(std::max(1, w), std::max(1, h), 1));
    if (!mask || image.isNull())
        return mask;
    const auto depthAcross = [](int extent, double dpi) {
        return std::min({pixelsFor(kMaxBandMm, dpi), int(kMaxBandShare * extent), extent});
    };
    const int depthX = depthAcross(w, xdpi), depthY = depthAcross(h, ydpi);
    const ToneReader reader(image);
    for (const Edge edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
        const bool rows = edge == Edge::Left || edge == Edge::Right;
        const double across = rows ? xdpi : ydpi, along = rows ? ydpi : xdpi;
        const Rules rules{std::max(1, pixelsFor(kBridgeMm, across)),
                          std::max(2, pixelsFor(kStraightMm, across)),
                          std::max(2, pixelsFor(kMinThicknessMm, across)),
                          pixelsFor(kRimMm, across),
                          rows ? depthY : depthX,
                          std::tan(kMaxSlopeDegrees * 3.14159265358979323846 / 180.0) * across / along};
        const int depth = rows ? depthX : depthY;
        if (depth <= rules.minThickness)
            continue;
        const int touching = linesInkedAtEdge(reader, image.size(), edge, rules.bridge + 1);
        if (touching < std::max(1.0, kMinTouching * rules.minThickness))
            continue;
        const Strip strip = stripOf(reader, image.size(), edge, depth);
        if (const std::optional<std::vector<int>> ends = bandOf(strip, reader, image.size(), rules))
            addBand(mask.get(), strip, *ends);
    }
    return mask;
}

} // namespace billscan
