#include "PdfTextLayer.h"

#include "GlyphlessFont.h"
#include "PdfSyntax.h"

#include <QStringView>

#include <algorithm>
#include <cmath>

namespace billscan {

namespace {

constexpr quint16 kFirstAstralCid = 0xD800;
constexpr quint16 kAstralCids = 0x800;
constexpr quint16 kReplacement = 0xFFFD;
constexpr quint16 kSpace = 0x20;

// Scripts written without spaces between words: no space is put between
// their runs, which extraction would otherwise hand on to a search.
bool unspaced(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x20000;
}

char32_t firstChar(const QString& s)
{
    return s.isEmpty() ? 0 : s.toUcs4().constFirst();
}

char32_t lastChar(const QString& s)
{
    return s.isEmpty() ? 0 : s.toUcs4().constLast();
}

// A word where the page has it, in text pixels, on its baseline.
struct Box {
    double left, base, width, ascent;
};

Box boxOf(const PageWord& w)
{
    const double base = wordBaseline(w);
    return {double(w.left), base, double(std::max(w.width, 0)), base - double(w.top)};
}

// The font's ascent is 0.8 em: a size that brings it up to the top of the
// tallest box of the line makes the text's box cover the words' boxes.
constexpr double kAscentEm = kGlyphlessAscent / 1000.0;

QByteArray hex(const std::vector<quint16>& codes)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(codes.size()) * 2);
    for (quint16 c : codes)
        bytes.append(char(c >> 8)).append(char(c & 0xFF));
    return '<' + bytes.toHex().toUpper() + '>';
}

QByteArray hex16(quint32 value, int digits = 4)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(digits, '0');
}

} // namespace

std::vector<quint16> PdfTextLayer::codes(const QString& word)
{
    std::vector<quint16> result;
    for (char32_t c : word.toUcs4()) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            continue;   // control characters say nothing to a search
        if (c >= 0xD800 && c <= 0xDFFF) {
            result.push_back(kReplacement);   // a lone surrogate
            highBytes_.set(kReplacement >> 8);
        } else if (c <= 0xFFFF) {
            result.push_back(quint16(c));
            highBytes_.set(c >> 8);
        } else if (const auto found = astral_.find(c); found != astral_.end()) {
            result.push_back(found->second);
        } else if (astral_.size() < kAstralCids) {
            const quint16 cid = quint16(kFirstAstralCid + astral_.size());
            astral_.emplace(c, cid);
            result.push_back(cid);
        } else {
            result.push_back(kReplacement);
            highBytes_.set(kReplacement >> 8);
        }
    }
    return result;
}

QByteArray PdfTextLayer::operators(const PdfImage& image, const PageText& text)
{
    if (text.words.empty() || !(image.xdpi > 0) || !(image.ydpi > 0))
        return {};
    const double sx = text.width > 0 ? double(image.width) / text.width : 1.0;
    const double sy = text.height > 0 ? double(image.height) / text.height : 1.0;
    const double kx = 72.0 / image.xdpi * sx;   // points per text pixel
    const double ky = 72.0 / image.ydpi * sy;
    const double pageHeight = image.height * 72.0 / image.ydpi;

    struct Placed {
        std::vector<quint16> codes;
        Box box;
        const PageWord* word;
    };
    std::vector<Placed> placed;
    placed.reserve(text.words.size());
    for (const PageWord& w : text.words) {
        std::vector<quint16> c = codes(w.text);
        if (!c.empty())
            placed.push_back({std::move(c), boxOf(w), &w});
    }

    if (placed.empty())
        return {};
    QByteArray out = "BT\n3 Tr\n";
    QByteArray size;
    for (size_t first = 0; first < placed.size();) {
        // A line: the words that follow on about the same baseline, left to right.
        size_t end = first + 1;
        double ascent = placed[first].box.ascent;
        while (end < placed.size()) {
            const Box& b = placed[end].box;
            const Box& previous = placed[end - 1].box;
            if (std::abs(b.base - placed[first].box.base) > 0.5 * ascent || b.left < previous.left)
                break;
            ascent = std::max(ascent, b.ascent);
            ++end;
        }
        const double fontSize = std::max(ascent * ky / kAscentEm, 0.5);
        const QByteArray sizeText = pdfReal(fontSize);
        if (sizeText != size) {
            size = sizeText;
            out += QByteArray(kFontResource) + ' ' + size + " Tf\n";
        }
        for (size_t i = first; i < end; ++i) {
            Placed& p = placed[i];
            double span = p.box.width * kx;
            // A space between words of spaced scripts, stretched over the gap,
            // so that extraction and search see two words, not one.
            if (i + 1 < end && !unspaced(lastChar(p.word->text)) && !unspaced(firstChar(placed[i + 1].word->text))) {
                p.codes.push_back(kSpace);
                span = std::max(span, (placed[i + 1].box.left - p.box.left) * kx);
            }
            const double natural = double(p.codes.size()) * fontSize;
            const double scaling = span > 0 ? 100.0 * span / natural : 100.0;
            out += pdfReal(scaling) + " Tz\n1 0 0 1 " + pdfReal(p.box.left * kx) + ' '
                + pdfReal(pageHeight - p.box.base * ky) + " Tm\n" + hex(p.codes) + " Tj\n";
        }
        first = end;
    }
    out += "ET\n";
    return out;
}

QByteArray PdfTextLayer::toUnicode() const
{
    // Every BMP code shown to itself, in ranges that keep to one high byte:
    // only the blocks the file uses, which keeps the map a few hundred bytes.
    std::vector<QByteArray> ranges;
    for (quint32 high = 0; high <= 0xFF; ++high) {
        if (!highBytes_.test(high) || (high >= 0xD8 && high <= 0xDF))
            continue;
        const QByteArray from = hex16(high << 8);
        ranges.push_back('<' + from + "> <" + hex16((high << 8) | 0xFF) + "> <" + from + ">\n");
    }
    std::vector<QByteArray> chars;
    for (const auto& [c, cid] : astral_) {
        const char32_t v = c - 0x10000;
        chars.push_back('<' + hex16(cid) + "> <" + hex16(0xD800 + (v >> 10)) + hex16(0xDC00 + (v & 0x3FF)) + ">\n");
    }
    // At most 100 entries to a block.
    const auto blocks = [](const std::vector<QByteArray>& entries, const char* kind) {
        QByteArray text;
        for (size_t i = 0; i < entries.size(); i += 100) {
            const size_t n = std::min<size_t>(100, entries.size() - i);
            text += QByteArray::number(qulonglong(n)) + " begin" + kind + '\n';
            for (size_t k = i; k < i + n; ++k)
                text += entries[k];
            text += QByteArray("end") + kind + '\n';
        }
        return text;
    };
    return "/CIDInit /ProcSet findresource begin\n"
           "12 dict begin\n"
           "begincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n"
           "/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
        + blocks(ranges, "bfrange") + blocks(chars, "bfchar")
        + "endcmap\n"
          "CMapName currentdict /CMap defineresource pop\n"
          "end\n"
          "end\n";
}

} // namespace billscan
