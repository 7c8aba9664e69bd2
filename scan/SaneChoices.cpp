/*
 * Picks, from the values a scanner lists for its options, the one that best fits what the program
 * wants. Modes and sources are matched by normalised text, but the device's own spelling is
 * returned, and an empty string means nothing suited. Numeric settings go through FitToOption,
 * which moves the wanted number to one the option's range or list allows.
 */
#include "SaneChoices.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace billscan {

namespace {

QString Key(const QString& value)
{
    // Case and spacing are evened out for comparing only: "  Line   Art " becomes "line art".
    return value.simplified().toLower();
}

// The order of spellings decides, not the device's order: for the modes "Grayscale" and "Grey",
// with "Grey" earlier in the spellings, the result is "Grey".
QString FirstExact(const QStringList& values, std::initializer_list<const char*> spellings)
{
    for (const char* spelling : spellings) {
        const QString wanted = Key(QString::fromLatin1(spelling));
        for (const QString& v : values) {
            if (Key(v) == wanted)
                return v;
        }
    }
    return {};
}

bool ContainsAny(const QString& key, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (key.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// A value naming the kind (containing one of `kind`) but none of `unwanted`:
// the second chance for spellings no list foresees ("Gray 8 bit", "Color 24").
QString FirstContaining(const QStringList& values, std::initializer_list<const char*> kind,
                        std::initializer_list<const char*> unwanted)
{
    for (const QString& v : values) {
        const QString key = Key(v);
        if (ContainsAny(key, kind) && !ContainsAny(key, unwanted))
            return v;
    }
    return {};
}

bool IsDuplex(const QString& key)
{
    return key.contains(QLatin1String("duplex"));
}

// "ADF Back", "ADF Rear": only the back sides.
bool IsBackOnly(const QString& key)
{
    return !IsDuplex(key) && (key.contains(QLatin1String("back")) || key.contains(QLatin1String("rear")));
}

bool IsFilm(const QString& key)
{
    return ContainsAny(key, {"transparen", "film", "negative", "slide", "tma", "tpu"});
}

// Prefers a source that names a flatbed; failing that, the first that is neither feeder nor film.
// "Transparency Unit" and "Normal" give "Normal".
QString FlatbedValue(const QStringList& sources)
{
    for (const QString& v : sources) {
        if (Key(v).contains(QLatin1String("flatbed")))
            return v;
    }
    for (const QString& v : sources) {
        const QString key = Key(v);
        if (!IsFeederSource(v) && !IsFilm(key))
            return v;
    }
    return {};
}

} // namespace

QString ModeValueFor(PixelType type, const QStringList& modes)
{
    switch (type) {
    case PixelType::BlackWhite:
        // Exact spellings only, with no second chance by part of a name: a device that offers just
        // a halftone mode gets an empty answer here.
        return FirstExact(modes, {SANE_VALUE_SCAN_MODE_LINEART, "Line Art", "Black & White", "Black and White",
                                  "Black&White", "Binary", "B&W", "BW"});
    case PixelType::Grey: {
        const QString exact = FirstExact(modes, {SANE_VALUE_SCAN_MODE_GRAY, "Grey", "Grayscale", "Greyscale",
                                                 "Gray Scale", "True Gray", "8bit Gray", "256 Gray"});
        if (!exact.isEmpty())
            return exact;
        return FirstContaining(modes, {"gray", "grey"},
                               {"16", "48", "halftone", "dither", "diffusion", "lineart"});
    }
    case PixelType::Colour: {
        const QString exact = FirstExact(modes, {SANE_VALUE_SCAN_MODE_COLOR, "Colour", "24bit Color",
                                                 "24 bit Color", "Color24", "True Color", "RGB"});
        if (!exact.isEmpty())
            return exact;
        // "Color 24" holds none of the unwanted parts and is taken; "48 bit Color" is refused
        // because of its "48". Exact spellings were tried first, so this list cannot reject them.
        return FirstContaining(modes, {"color", "colour"},
                               {"lineart", "halftone", "dither", "16", "36", "42", "48"});
    }
    }
    return {};
}

QString HalftoneModeValue(const QStringList& modes)
{
    const QString exact = FirstExact(modes, {SANE_VALUE_SCAN_MODE_HALFTONE, "Dithered"});
    if (!exact.isEmpty())
        return exact;
    // Colour is ruled out, so "Color Halftone" is not returned as a halftone mode.
    return FirstContaining(modes, {"halftone", "dither", "diffusion"}, {"color", "colour"});
}

bool IsFeederSource(const QString& source)
{
    const QString key = Key(source);
    // "duplex" counts by itself, so a source called only "Duplex" is still treated as a feeder.
    return ContainsAny(key, {"adf", "feeder", "duplex"});
}

QString SourceValueFor(PaperSource source, const QStringList& sources)
{
    if (source != PaperSource::Flatbed) {
        QString simplex, duplex;
        for (const QString& v : sources) {
            const QString key = Key(v);
            // A source with only back sides would lose the fronts, so it is not used even when it
            // is the only feeder listed.
            if (!IsFeederSource(v) || IsBackOnly(key))
                continue;
            if (IsDuplex(key)) {
                if (duplex.isEmpty())
                    duplex = v;
            } else if (simplex.isEmpty()) {
                simplex = v;
            }
        }
        // The other feeder kind is the fallback. With "ADF Front", "ADF Back" and "ADF Duplex",
        // Feeder gives "ADF Front" and FeederDuplex gives "ADF Duplex"; were "ADF Duplex" the only
        // one, both would get it.
        const QString& first = source == PaperSource::FeederDuplex ? duplex : simplex;
        const QString& second = source == PaperSource::FeederDuplex ? simplex : duplex;
        if (!first.isEmpty())
            return first;
        if (!second.isEmpty())
            return second;
    }
    // Reached for Flatbed, or when no usable feeder was listed.
    return FlatbedValue(sources);
}

double FitToOption(const ScannerOption& option, double wanted)
{
    if (option.range) {
        const ScannerRange& r = *option.range;
        double v = std::clamp(wanted, r.min, r.max);
        if (r.step > 0) {
            // Steps are counted from min, not from 0. With min 50, max 600 and step 100, a wanted
            // 600 rounds up to 650, which is past max, so one step is taken off and 550 results.
            v = r.min + std::round((v - r.min) / r.step) * r.step;
            if (v > r.max)
                v -= r.step;
        }
        return v;
    }
    // best starts as the wanted number, at distance 0, so without this flag no choice could ever
    // beat it. If no choice is a number, the wanted value comes back unchanged.
    bool found = false;
    double best = wanted;
    for (const QVariant& choice : option.choices) {
        bool ok = false;
        const double c = choice.toDouble(&ok);
        if (!ok)
            continue;
        const double d = std::abs(c - wanted), bestD = std::abs(best - wanted);
        // A tie goes to the larger choice: 300 between 200 and 400 gives 400.
        if (!found || d < bestD || (d == bestD && c > best)) {
            best = c;
            found = true;
        }
    }
    return best;
}

} // namespace billscan
