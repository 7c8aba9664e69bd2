/*
 * Refuses page sizes that only a damaged header would claim, before a reader allocates buffers for
 * them: first by the dimensions, then by the decoded bytes, then by what the stored bytes could
 * expand to.
 */
#include "ImageLimits.h"

#include "ImagingError.h"

namespace billscan {

void checkPageDimensions(const QString& path, qint64 width, qint64 height)
{
    // Each side is bounded before the two are multiplied, so the product stays within 10^12 and
    // fits a qint64.
    if (width <= 0 || height <= 0 || width > 1'000'000 || height > 1'000'000 || width * height > kMaxPixels)
        throw ImagingError(kImagCorrupt, path, QStringLiteral("implausible page size %1 x %2").arg(width).arg(height));
}

void checkPageSize(const QString& path, qint64 width, qint64 height, qint64 decodedBytes, qint64 storedBytes,
                   double maxExpansion)
{
    checkPageDimensions(path, width, height);
    if (decodedBytes > kMaxPageBytes)
        throw ImagingError(kImagCorrupt, path,
                           QStringLiteral("the page claims %1 x %2 pixels of %3 bytes, more than any page has")
                               .arg(width)
                               .arg(height)
                               .arg(decodedBytes));
    // With kDeflate, for example, 1000 stored bytes allow at most 1,100,000 decoded bytes.
    if (maxExpansion > 0 && double(decodedBytes) > double(storedBytes) * maxExpansion)
        throw ImagingError(kImagCorrupt, path,
                           QStringLiteral("the page claims %1 x %2 pixels, more than its %3 bytes of image data can hold")
                               .arg(width)
                               .arg(height)
                               .arg(storedBytes));
}

} // namespace billscan
