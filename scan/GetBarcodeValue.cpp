#include "GetBarcodeValue.h"

#include "BarcodeReader.h"
#include "PageCleanup.h"
#include "PageOps.h"
#include "WriteLog.h"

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

PagePtr BarcodeSearchArea(const PagePtr& page, const OcrArea& area)
{
    if (!page || area.left == 0 || area.top == 0)
        return page;
    const bool at200 = page->xdpi == 200.0;
    const int width = at200 ? area.left : area.left300;
    const int height = at200 ? area.top : area.top300;
    // A width or height of 0 (or less) makes the crop fail, and with it the
    // search.
    return croppedPage(*page, QRect(0, 0, std::min(width, page->width()), std::min(height, page->height())));
}

QString GetBarcodeValue(const PagePtr& page, const OcrArea& area, bool otherCorner)
{
    QString value;
    try {
        const PagePtr normal = normalizedPage(page);
        if (!normal)
            return value;
        const PagePtr scanned = BarcodeSearchArea(normal, area);
        // Made bilevel by the page's own surroundings, not at a fixed grey:
        // a code on unevenly lit, faded or coloured paper stays print.
        const PagePtr bilevel = scanned->bitDepth() != 1 ? locallyThresholdedPage(*scanned) : scanned;
        BarcodeOptions options;
        options.firstOnly = true;
        options.asScanned = !otherCorner;
        // The page as scanned: the bilevel copy first, then a grey or colour
        // page's own samples.
        std::vector<QString> texts = ReadBarcodeTexts(*scanned, *bilevel, options);
        if (texts.empty() && !otherCorner) {
            // The cleaned copy repairs codes read along the rows; codes
            // turned a quarter were looked for in the first search.
            options.tryRotate = false;
            options.asScanned = false;
            texts = ReadBarcodeTexts(*CleanPageForBarcode(*bilevel), options);
        }
        if (!texts.empty())
            value = billNumberFrom(texts.front());
    } catch (const std::exception& e) {
        // Whatever went wrong, the page has no number we could trust beyond
        // what was taken already.
        WriteLog(QStringLiteral("GetBarcodeValue-Err:") + QString::fromLocal8Bit(e.what()), QStringLiteral("ScanView"));
    } catch (...) {
        WriteLog(QStringLiteral("GetBarcodeValue-Err: the page could not be searched"), QStringLiteral("ScanView"));
    }
    return value;
}

} // namespace billscan
