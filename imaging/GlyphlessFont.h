#pragma once

#include <QByteArray>

namespace billscan {

// A TrueType font of two glyphs that draw nothing, for the invisible text of
// searchable PDFs: .notdef and glyph 1, both 1000 units wide on a 1000-unit
// em, so a PDF maps every character to glyph 1 and sets its width by itself.
// Made by code rather than shipped as a subset of a real CJK font: the text
// is never seen, so a real font would only add tens of kilobytes to every
// bill and a font licence to the package, and a subset would have to be cut
// anew for each bill's characters. Under 800 bytes; the same bytes each call.
QByteArray glyphlessTrueType();

// Its measures, which the PDF font dictionaries repeat.
inline constexpr int kGlyphlessAdvance = 1000;
inline constexpr int kGlyphlessAscent = 800;
inline constexpr int kGlyphlessDescent = -200;
inline constexpr char kGlyphlessName[] = "BillscanInvisible";

} // namespace billscan
