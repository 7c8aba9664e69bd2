#pragma once

#include "PageText.h"
#include "PdfWriter.h"

#include <QByteArray>

#include <bitset>
#include <map>
#include <vector>

namespace billscan {

// The invisible text of a searchable PDF: each word shown in render mode 3
// (neither filled nor stroked) on its box over the page image, in the
// glyphless font as a Type0 font with Identity-H, so that text extraction
// and a viewer's search find the words where the picture shows them.
//
// Codes are UTF-16 code units: a character of the Basic Multilingual Plane
// is its own CID, and the ToUnicode map says so. A character beyond it gets
// a CID of its own from the surrogate range, which no character of the BMP
// uses, so that it stays one character with one width and the map names it
// whole. One layer serves all pages of a document, as the font does.
class PdfTextLayer {
public:
    static constexpr const char* kFontResource = "/F0";

    // Content operators laying `text` over the page as `image` paints it.
    // Boxes are scaled from text's size to the image's when they differ.
    // Nothing when there are no words.
    QByteArray operators(const PdfImage& image, const PageText& text);

    // The ToUnicode CMap for every code shown so far.
    QByteArray toUnicode() const;

private:
    std::vector<quint16> codes(const QString& word);

    std::map<char32_t, quint16> astral_;   // characters beyond the BMP, by CID given
    std::bitset<256> highBytes_;           // of the BMP codes shown, for the ToUnicode map
};

} // namespace billscan
