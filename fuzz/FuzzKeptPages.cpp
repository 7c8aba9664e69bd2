// A page image kept for the PDF export, read back and handed to the PDF
// writer as the export does. Odd-sized inputs are kept under the store's own
// seal, so that what comes after the seal check sees any bytes: the writer
// trusts nothing of a kept stream's header (sizes, table numbers) whatever
// its seal says. Even-sized ones are the file itself, seal and all.

#include "FuzzSupport.h"
#include "JpegTranscode.h"
#include "PdfWriter.h"
#include "KeptPages.h"

#include <QDir>

#include <exception>

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString batch = fuzz::scratchFolder() + QStringLiteral("/Batchs");
    QDir().mkpath(batch);
    const KeptPages pages(batch);
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        if (size % 2 == 1) {
            pages.keepImage(fuzz::kFuzzKey, bytes);
        } else {
            QDir().mkpath(pages.imagesFolder());
            fuzz::writeBytes(pages.imagePath(fuzz::kFuzzKey), bytes);
        }
    } catch (const std::exception&) {
        return 0;
    }
    const std::optional<QByteArray> kept = pages.image(fuzz::kFuzzKey);
    if (!kept)
        return 0;
    // The page the stream was kept for: of the size its header claims, so
    // that the writer goes on past its check against the page.
    StoredPage page;
    page.coding = StoredPage::Coding::Jpeg;
    page.width = page.height = 16;
    page.bitDepth = 8;
    page.xdpi = page.ydpi = 200;
    try {
        const JpegStreamInfo info = inspectJpeg(*kept);
        page.width = info.width;
        page.height = info.height;
        page.bitDepth = info.components == 1 ? 8 : 24;
    } catch (const std::exception&) {
    }
    try {
        (void)PdfWriter(PdfCompression::Group4, 40, 40).image(page, *kept);
    } catch (const std::exception&) {
    }
    return 0;
}
