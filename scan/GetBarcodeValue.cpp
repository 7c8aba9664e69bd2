#include "GetBarcodeValue.h"

#include "BarcodeReader.h"
#include "ImageControl.h"
#include "PageCleanup.h"
#include "PageOps.h"

#include <algorithm>
#include <vector>

namespace billscan {

namespace {

// Blanks at the ends go first, so blanks next to a "+" inside stay.
QString billNumberFrom(const QString& text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    QString number = text.mid(first, last - first);
    number.remove(u'+');
    return number;
}

} // namespace

QString GetBarcodeValue(ImageControl& ImgBar, const OcrArea& area, bool otherCorner)
{
    QString value;
    try {
        if (area.left != 0 && area.top != 0) {
            const bool at200 = ImgBar.resolution() == 200.0;
            const int width = at200 ? area.left : area.left300;
            const int height = at200 ? area.top : area.top300;
            // A width or height of 0 (or less) makes the crop fail, and with
            // it the search.
            ImgBar.crop(0, 0, std::min(width, ImgBar.imageWidth()), std::min(height, ImgBar.imageHeight()));
        }
        if (!ImgBar.hasImage())
            return value;
        const PagePtr scanned = ImgBar.dib();
        if (!scanned)
            return value;
        // Made bilevel by the page's own surroundings, not at a fixed grey:
        // a code on unevenly lit, faded or coloured paper stays print.
        PagePtr page = scanned;
        if (ImgBar.bitDepth() != 1) {
            page = locallyThresholdedPage(*scanned);
            ImgBar.setDib(page);
        }
        BarcodeOptions options;
        options.firstOnly = true;
        options.asScanned = !otherCorner;
        // The page as scanned: the bilevel copy first, then a grey or colour
        // page's own samples.
        std::vector<QString> texts = ReadBarcodeTexts(*scanned, *page, options);
        if (texts.empty() && !otherCorner) {
            // The cleaned copy repairs codes read along the rows; codes
            // turned a quarter were looked for in the first search.
            options.tryRotate = false;
            options.asScanned = false;
            texts = ReadBarcodeTexts(*CleanPageForBarcode(*page), options);
        }
        if (!texts.empty())
            value = billNumberFrom(texts.front());
    } catch (...) {
        // Whatever went wrong, the page has no number we could trust beyond
        // what was taken already.
    }
    return value;
}

} // namespace billscan
