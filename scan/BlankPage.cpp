#include "BlankPage.h"

#include "LeptonicaPtr.h"
#include "LeptonicaQuiet.h"
#include "PageInk.h"
#include "ScannerBorder.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace billscan {

namespace {

// How far below the paper's luminance, or apart from its colour, a pixel
// must be to be a mark: bleed-through stays lighter than that, ink put on
// the page (faint pencil and pale ballpoint included) is darker.
constexpr int kMarkContrast = 64;
// A pixel whose channels all lie from kLighter above the paper's to kDarker
// below it is no mark: neither its luminance nor its spread reaches
// kMarkContrast. The window leans to the dark side, where bleed-through
// lies, so that most of it passes the quick test too.
constexpr int kLighter = 12;
constexpr int kDarker = kMarkContrast - 1 - kLighter;
constexpr int kDarkestPaper = 160;
constexpr double kSpeckMm = 0.6;
constexpr double kChainGapMm = 1.0;
constexpr size_t kChainSpecks = 6;
constexpr double kEdgeShadowMm = 1.5;
constexpr double kHoleMinMm = 4.0;
constexpr double kHoleMaxMm = 10.0;
constexpr double kHoleCentreMm = 25.0;
constexpr double kHoleMaxAspect = 1.3;
// A disc fills pi/4 of its box; a hole's shadowed rim a little more.
constexpr double kHoleMinFill = 0.6;
constexpr double kHoleMaxFill = 0.92;
constexpr double kHoleSolid = 0.95;
constexpr double kHoleMaxLumaDeviation = 20.0;
constexpr double kHoleMaxChroma = 32.0;
// Holes and scanner borders lie within this of an edge: a mark longer than
// a speck further in decides at once.
constexpr double kMarginMm = 30.0;
// Pixels compared with the paper at a time, in one run of bytes.
constexpr int kChunk = 64;
// Paper is sampled on every kPaperStep-th pixel of every kPaperStep-th row.
constexpr int kPaperStep = 8;

struct Geometry {
    explicit Geometry(const Page& page)
        : w(page.width()),
          h(page.height()),
          xPerMm((page.xdpi > 0 ? page.xdpi : kDefaultDpi) / 25.4),
          yPerMm((page.ydpi > 0 ? page.ydpi : kDefaultDpi) / 25.4),
          middle(QPoint(x(kMarginMm), y(kMarginMm)), QPoint(w - 1 - x(kMarginMm), h - 1 - y(kMarginMm)))
    {
    }
    int x(double mm) const { return std::max(1, int(std::lround(mm * xPerMm))); }
    int y(double mm) const { return std::max(1, int(std::lround(mm * yPerMm))); }
    // Whether r lies wholly within mm of one edge.
    bool within(const QRect& r, double mm) const
    {
        return r.right() < x(mm) || r.left() >= w - x(mm) || r.bottom() < y(mm) || r.top() >= h - y(mm);
    }
    bool touchesEdge(const QRect& r) const
    {
        return r.left() == 0 || r.top() == 0 || r.right() == w - 1 || r.bottom() == h - 1;
    }

    int w, h;
    double xPerMm, yPerMm;
    QRect middle;   // where a run of marks longer than a speck decides
};

// A horizontal run of marks, x0 to x1 inclusive.
struct Run {
    int y, x0, x1;
};

// Gathers a page's runs of marks row by row, in order of x within a row,
// and notes the first run longer than a speck in the middle of the page.
class RunCollector {
public:
    explicit RunCollector(const Geometry& g) : g_(g), longer_(g.x(kSpeckMm) + 1) {}
    void startRow(int y)
    {
        close();
        y_ = y;
        inMiddle_ = y >= g_.middle.top() && y <= g_.middle.bottom();
    }
    // x is a mark; true once a run that decides has been seen.
    bool mark(int x)
    {
        if (x != last_ + 1) {
            close();
            start_ = x;
        }
        last_ = x;
        if (inMiddle_ && x - start_ + 1 >= longer_ && start_ >= g_.middle.left() && x <= g_.middle.right())
            decisive_ = QRect(start_, y_, x - start_ + 1, 1);
        return !decisive_.isEmpty();
    }
    std::vector<Run> take()
    {
        close();
        return std::move(runs_);
    }
    const QRect& decisive() const { return decisive_; }

private:
    void close()
    {
        if (start_ >= 0)
            runs_.push_back({y_, start_, last_});
        start_ = last_ = -2;
    }

    const Geometry& g_;
    int longer_;
    int y_ = 0;
    bool inMiddle_ = false;
    int start_ = -2, last_ = -2;
    QRect decisive_;
    std::vector<Run> runs_;
};

// The paper's colour (one channel for grey): the median of each channel
// over a sample of the page.
std::array<int, 3> paperOf(const QImage& image, int channels)
{
    std::array<std::array<uint32_t, 256>, 3> counts{};
    uint32_t samples = 0;
    for (int y = kPaperStep / 2; y < image.height(); y += kPaperStep) {
        const uint8_t* row = image.constScanLine(y);
        for (int x = kPaperStep / 2; x < image.width(); x += kPaperStep, ++samples)
            for (int c = 0; c < channels; ++c)
                ++counts[size_t(c)][row[channels * x + c]];
    }
    std::array<int, 3> paper{255, 255, 255};
    for (int c = 0; c < channels; ++c) {
        uint32_t seen = 0;
        int v = 0;
        while (v < 255 && (seen += counts[size_t(c)][size_t(v)]) <= samples / 2)
            ++v;
        paper[size_t(c)] = v;
    }
    if (channels == 1)
        paper[1] = paper[2] = paper[0];
    return paper;
}

void greyMarks(const QImage& image, int paper, const Geometry& g, RunCollector& runs)
{
    const int limit = paper - kMarkContrast;
    for (int y = 0; y < g.h; ++y) {
        const uint8_t* row = image.constScanLine(y);
        runs.startRow(y);
        for (int x0 = 0; x0 < g.w; x0 += kChunk) {
            const int n = std::min(kChunk, g.w - x0);
            uint8_t darkest = 255;
            for (int i = 0; i < n; ++i)
                darkest = std::min(darkest, row[x0 + i]);
            if (darkest > limit)
                continue;
            for (int x = x0; x < x0 + n; ++x)
                if (row[x] <= limit && runs.mark(x))
                    return;
        }
    }
}

void colourMarks(const QImage& image, const std::array<int, 3>& paper, const Geometry& g, RunCollector& runs)
{
    // Each byte of a chunk against the bounds of its channel, as one run of
    // bytes: most of a page is paper and passes here.
    std::array<uint8_t, 3 * kChunk> low{}, span{};
    for (size_t i = 0; i < low.size(); ++i) {
        const int p = paper[i % 3];
        low[i] = uint8_t(std::max(0, p - kDarker));
        span[i] = uint8_t(std::min(255, p + kLighter) - low[i]);
    }
    for (int y = 0; y < g.h; ++y) {
        const uint8_t* row = image.constScanLine(y);
        runs.startRow(y);
        for (int x0 = 0; x0 < g.w; x0 += kChunk) {
            const int n = std::min(kChunk, g.w - x0);
            const uint8_t* chunk = row + 3 * x0;
            uint8_t outside = 0;
            for (int i = 0; i < 3 * n; ++i)
                outside |= uint8_t(uint8_t(chunk[i] - low[size_t(i)]) > span[size_t(i)]);
            if (!outside)
                continue;
            for (int x = x0; x < x0 + n; ++x) {
                const uint8_t* p = row + 3 * x;
                const int dr = paper[0] - p[0], dg = paper[1] - p[1], db = paper[2] - p[2];
                const int darker = (77 * dr + 150 * dg + 29 * db) / 256;
                const int spread = std::max({dr, dg, db}) - std::min({dr, dg, db});
                if ((darker >= kMarkContrast || spread >= kMarkContrast) && runs.mark(x))
                    return;
            }
        }
    }
}

void bilevelMarks(const QImage& image, const Geometry& g, RunCollector& runs)
{
    // Format_Mono: the most significant bit first; which index is ink is
    // the colour table's matter.
    const bool oneIsInk = image.colorCount() < 2 || qGray(image.color(1)) < qGray(image.color(0));
    const uint8_t flip = oneIsInk ? 0x00 : 0xff;
    const int bytes = (g.w + 7) / 8;
    for (int y = 0; y < g.h; ++y) {
        const uint8_t* row = image.constScanLine(y);
        runs.startRow(y);
        for (int b0 = 0; b0 < bytes; b0 += 8) {
            const int n = std::min(8, bytes - b0);
            uint64_t any = 0;
            for (int i = 0; i < n; ++i)
                any |= uint8_t(row[b0 + i] ^ flip);
            if (!any)
                continue;
            for (int b = b0; b < b0 + n; ++b)
                for (uint8_t bits = row[b] ^ flip; bits != 0;) {
                    const int bit = __builtin_clz(bits) - 24;
                    bits = uint8_t(bits & ~(0x80u >> bit));
                    if (8 * b + bit < g.w && runs.mark(8 * b + bit))
                        return;
                }
        }
    }
}

// Runs joined into 8-connected components.
struct Component {
    QRect box;
    long long pixels = 0;
};

struct Components {
    std::vector<Component> parts;
    std::vector<int> partOfRun;
};

// Sets of things numbered from 0, joined one pair at a time.
class Joined {
public:
    explicit Joined(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), size_t(0)); }
    size_t root(size_t i)
    {
        while (parent_[i] != i)
            i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(size_t a, size_t b) { parent_[root(a)] = root(b); }

private:
    std::vector<size_t> parent_;
};

Components componentsOf(const std::vector<Run>& runs)
{
    Joined sets(runs.size());
    // Runs come row by row: join each with the runs of the row above that
    // touch it, diagonals included.
    size_t above = 0, rowStart = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i == 0 || runs[i].y != runs[i - 1].y) {
            above = runs[rowStart].y == runs[i].y - 1 ? rowStart : i;
            rowStart = i;
        }
        // Runs of the row above that end before this one cannot touch the
        // runs after it either.
        while (above < rowStart && runs[above].x1 < runs[i].x0 - 1)
            ++above;
        for (size_t j = above; j < rowStart && runs[j].x0 <= runs[i].x1 + 1; ++j)
            if (runs[j].x1 >= runs[i].x0 - 1)
                sets.join(i, j);
    }
    Components out;
    out.partOfRun.resize(runs.size());
    std::unordered_map<size_t, int> index;
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto [at, added] = index.emplace(sets.root(i), int(out.parts.size()));
        if (added)
            out.parts.emplace_back();
        Component& c = out.parts[size_t(at->second)];
        c.box |= QRect(runs[i].x0, runs[i].y, runs[i].x1 - runs[i].x0 + 1, 1);
        c.pixels += runs[i].x1 - runs[i].x0 + 1;
        out.partOfRun[i] = at->second;
    }
    return out;
}

// Pixels of part within r.
long long pixelsIn(const std::vector<Run>& runs, const Components& c, int part, const QRect& r)
{
    long long n = 0;
    for (size_t i = 0; i < runs.size(); ++i)
        if (c.partOfRun[i] == part && runs[i].y >= r.top() && runs[i].y <= r.bottom())
            n += std::max(0, std::min(runs[i].x1, r.right()) - std::max(runs[i].x0, r.left()) + 1);
    return n;
}

bool isHole(const std::vector<Run>& runs, const Components& c, int part, const QImage& image, const Geometry& g)
{
    const Component& hole = c.parts[size_t(part)];
    const QRect& r = hole.box;
    const double wMm = r.width() / g.xPerMm, hMm = r.height() / g.yPerMm;
    if (std::min(wMm, hMm) < kHoleMinMm || std::max(wMm, hMm) > kHoleMaxMm ||
        std::max(wMm, hMm) > kHoleMaxAspect * std::min(wMm, hMm))
        return false;
    const double cx = (r.left() + r.right() + 1) / 2.0 / g.xPerMm, cy = (r.top() + r.bottom() + 1) / 2.0 / g.yPerMm;
    if (std::min({cx, g.w / g.xPerMm - cx, cy, g.h / g.yPerMm - cy}) > kHoleCentreMm)
        return false;
    const double fill = double(hole.pixels) / (double(r.width()) * r.height());
    if (fill < kHoleMinFill || fill > kHoleMaxFill)
        return false;
    // Its middle is the scanner's backing: solid, plain and neutral.
    const QRect middle = r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4);
    const double area = double(middle.width()) * middle.height();
    if (middle.isEmpty() || double(pixelsIn(runs, c, part, middle)) < kHoleSolid * area)
        return false;
    if (image.format() == QImage::Format_Mono)
        return true;
    const ToneReader tones(image);
    double sum = 0, squares = 0, chroma = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        const uint8_t* row = tones.row(y);
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const Tone t = tones.at(x, row);
            sum += t.luma;
            squares += double(t.luma) * t.luma;
            chroma += t.chroma;
        }
    }
    const double mean = sum / area;
    return std::sqrt(std::max(0.0, squares / area - mean * mean)) <= kHoleMaxLumaDeviation &&
           chroma / area <= kHoleMaxChroma;
}

// Six or more specks in a chain, gaps of at most kChainGapMm: the box of
// the first such chain.
std::optional<QRect> chainOfSpecks(const std::vector<QRect>& specks, const Geometry& g)
{
    if (specks.size() < kChainSpecks)
        return std::nullopt;
    const int gapX = g.x(kChainGapMm), gapY = g.y(kChainGapMm);
    // Specks close enough to chain lie in the same or neighbouring cells.
    const int cellW = g.x(kSpeckMm) + gapX + 1, cellH = g.y(kSpeckMm) + gapY + 1;
    const auto key = [](int cx, int cy) { return (int64_t(cx) << 32) ^ uint32_t(cy); };
    std::unordered_map<int64_t, std::vector<size_t>> cells;
    Joined chains(specks.size());
    const auto near = [gapX, gapY](const QRect& a, const QRect& b) {
        const int dx = std::max(a.left(), b.left()) - std::min(a.right(), b.right()) - 1;
        const int dy = std::max(a.top(), b.top()) - std::min(a.bottom(), b.bottom()) - 1;
        return dx <= gapX && dy <= gapY;
    };
    for (size_t i = 0; i < specks.size(); ++i) {
        const int cx = specks[i].left() / cellW, cy = specks[i].top() / cellH;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const auto found = cells.find(key(cx + dx, cy + dy));
                if (found == cells.end())
                    continue;
                for (const size_t j : found->second)
                    if (near(specks[i], specks[j]))
                        chains.join(i, j);
            }
        cells[key(cx, cy)].push_back(i);
    }
    std::unordered_map<size_t, std::vector<size_t>> members;
    for (size_t i = 0; i < specks.size(); ++i)
        members[chains.root(i)].push_back(i);
    for (const auto& entry : members) {
        if (entry.second.size() < kChainSpecks)
            continue;
        QRect box;
        for (const size_t i : entry.second)
            box |= specks[i];
        return box;
    }
    return std::nullopt;
}

long long pixelsOf(const std::vector<Run>& runs)
{
    long long n = 0;
    for (const Run& r : runs)
        n += r.x1 - r.x0 + 1;
    return n;
}

// The runs less the pixels set in mask.
std::vector<Run> outside(const std::vector<Run>& runs, PIX* mask)
{
    std::vector<Run> out;
    const int wpl = pixGetWpl(mask);
    for (const Run& r : runs) {
        const uint32_t* row = pixGetData(mask) + size_t(r.y) * size_t(wpl);
        int start = -1;
        for (int x = r.x0; x <= r.x1 + 1; ++x) {
            const bool keep = x <= r.x1 && !((row[x >> 5] << (x & 31)) & 0x80000000u);
            if (keep && start < 0)
                start = x;
            else if (!keep && start >= 0) {
                out.push_back({r.y, start, x - 1});
                start = -1;
            }
        }
    }
    return out;
}

class Judge {
public:
    Judge(const Page& page, const Geometry& g) : page_(page), g_(g) {}

    // Sorts the marks of runs into what a blank page may hold; false at the
    // first mark of the page's own. Marks that touch an edge, and so may be
    // the scanner's border, wait in nearEdge.
    bool sort(const std::vector<Run>& runs, std::vector<Run>* nearEdge)
    {
        const Components c = componentsOf(runs);
        std::vector<char> waiting(c.parts.size(), 0);
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const QRect& r = c.parts[i].box;
            if (r.width() <= g_.x(kSpeckMm) && r.height() <= g_.y(kSpeckMm)) {
                specks_.push_back(r);
            } else if (g_.within(r, kEdgeShadowMm)) {
                result_.scannerEdge = true;
            } else if (isHole(runs, c, int(i), page_.image, g_)) {
                ++result_.holes;
            } else if (nearEdge && g_.touchesEdge(r)) {
                waiting[i] = 1;
            } else {
                result_.mark = r;
                return false;
            }
        }
        if (nearEdge)
            for (size_t i = 0; i < runs.size(); ++i)
                if (waiting[size_t(c.partOfRun[i])])
                    nearEdge->push_back(runs[i]);
        return true;
    }

    BlankPage judge(const std::vector<Run>& runs)
    {
        std::vector<Run> nearEdge;
        if (!sort(runs, &nearEdge))
            return result_;
        if (!nearEdge.empty()) {
            // What is left of them once the scanner's border (with its
            // lighter rim) is taken away is judged as any mark.
            const PixPtr border = ScannerBorder(page_.image, page_.xdpi, page_.ydpi);
            if (!border)
                return {};
            const long long before = pixelsOf(nearEdge);
            nearEdge = outside(nearEdge, border.get());
            if (pixelsOf(nearEdge) < before)
                result_.scannerEdge = true;
            if (!sort(nearEdge, nullptr))
                return result_;
        }
        result_.specks = int(specks_.size());
        if (const std::optional<QRect> chain = chainOfSpecks(specks_, g_)) {
            result_.mark = *chain;
            return result_;
        }
        result_.blank = true;
        return result_;
    }

private:
    const Page& page_;
    const Geometry& g_;
    BlankPage result_;
    std::vector<QRect> specks_;
};

BlankPage markedAt(const QRect& mark)
{
    BlankPage result;
    result.mark = mark;
    return result;
}

} // namespace

QString BlankPage::describe() const
{
    QStringList found;
    if (specks > 0)
        found << QStringLiteral("斑点%1个").arg(specks);
    if (holes > 0)
        found << QStringLiteral("孔%1个").arg(holes);
    if (scannerEdge)
        found << QStringLiteral("扫描仪边框");
    return found.isEmpty() ? QStringLiteral("只有纸面") : found.join(QStringLiteral("，"));
}

BlankPage CheckBlankPage(const Page& page)
{
    const LeptonicaQuiet quiet;
    try {
        const QImage& image = page.image;
        if (image.isNull())
            return {};
        const Geometry g(page);
        RunCollector runs(g);
        switch (image.format()) {
        case QImage::Format_Mono:
            bilevelMarks(image, g, runs);
            break;
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB888: {
            const bool colour = image.format() == QImage::Format_RGB888;
            const std::array<int, 3> paper = paperOf(image, colour ? 3 : 1);
            if (toneOf(uint8_t(paper[0]), uint8_t(paper[1]), uint8_t(paper[2])).luma < kDarkestPaper)
                return {};
            if (colour)
                colourMarks(image, paper, g, runs);
            else
                greyMarks(image, paper[0], g, runs);
            break;
        }
        default:
            return {};
        }
        if (!runs.decisive().isEmpty())
            return markedAt(runs.decisive());
        return Judge(page, g).judge(runs.take());
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace billscan
