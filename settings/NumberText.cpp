/*
 * Turns option text into numbers through one shared parser used in two ways. The lenient readers
 * let blanks stand inside the number, ignore what follows it and take 0 where there is none, while
 * the strict one demands that the number use up the whole trimmed text. Both 16-bit readers end in
 * the same rounding step, which throws Failure instead of wrapping around.
 */
#include "NumberText.h"

#include <cmath>
#include <optional>

namespace billscan {

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Parses a decimal number (sign, digits, point, exponent) at text[pos], with
// blanks allowed inside as the classic leading-number reading does. Returns
// the value and moves pos past what was used.
std::optional<double> ParseNumber(const QString& text, qsizetype& pos, bool skipInnerBlanks)
{
    // With skipInnerBlanks "1 2" reads as 12. Without it parsing stops at the blank, leaving pos
    // short of the end, which WholeNumber then refuses.
    auto skip = [&] {
        while (skipInnerBlanks && pos < text.size() && IsBlank(text[pos]))
            ++pos;
    };
    std::string digits;
    skip();
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        digits += char(text[pos].unicode());
        ++pos;
    }
    bool any = false;
    auto takeDigits = [&] {
        for (;;) {
            skip();
            // isDigit also accepts digits of other scripts; below 128 only 0 to 9 remain, so the
            // cast to char loses nothing.
            if (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
                digits += char(text[pos].unicode());
                ++pos;
                any = true;
            } else
                break;
        }
    };
    takeDigits();
    skip();
    if (pos < text.size() && text[pos] == u'.') {
        digits += '.';
        ++pos;
        takeDigits();
    }
    if (!any)
        return std::nullopt;
    // An exponent only counts when digits follow it.
    const qsizetype beforeExp = pos;
    skip();
    if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E' || text[pos] == u'd' || text[pos] == u'D')) {
        // A d marks an exponent too, but strtod is given e: 1d2 yields 100.
        std::string exp = "e";
        ++pos;
        skip();
        if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
            exp += char(text[pos].unicode());
            ++pos;
        }
        bool expDigits = false;
        for (;;) {
            skip();
            if (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
                exp += char(text[pos].unicode());
                ++pos;
                expDigits = true;
            } else
                break;
        }
        // Without digits pos goes back, so "5e+" gives 5 and WholeNumber still sees the "e+" left
        // over.
        if (expDigits)
            digits += exp;
        else
            pos = beforeExp;
    } else {
        pos = beforeExp;
    }
    return std::strtod(digits.c_str(), nullptr);
}

} // namespace

double LeadingNumberValue(const QString& text)
{
    qsizetype pos = 0;
    return ParseNumber(text, pos, true).value_or(0.0);
}

std::int16_t RoundToInt16(double value)
{
    // An exponent as large as 1e999 arrives here as infinity.
    if (!std::isfinite(value))
        throw Failure(QStringLiteral("Overflow"));
    const double r = std::nearbyint(value);   // default rounding mode: half to even
    // Tested after rounding: 32767.5 becomes 32768 and is refused, -32768.5 becomes -32768 and
    // passes.
    if (r < -32768.0 || r > 32767.0)
        throw Failure(QStringLiteral("Overflow"));
    return static_cast<std::int16_t>(r);
}

std::int16_t LeadingNumber(const QString& text)
{
    return RoundToInt16(LeadingNumberValue(text));
}

std::int16_t WholeNumber(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype pos = 0;
    const auto v = ParseNumber(t, pos, false);
    if (!v || pos != t.size())
        throw Failure(QStringLiteral("Type mismatch"));
    return RoundToInt16(*v);
}

} // namespace billscan
