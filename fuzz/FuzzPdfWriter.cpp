// A bill's pages into a PDF, as the export writes them (stored pages carried
// over, the others decoded), then a page of the bill turned and written
// back and the bill read again. The input's size picks the turn and whether
// the PDF is archive-grade.

#include "BillReader.h"
#include "FuzzSupport.h"
#include "PdfBillWriter.h"
#include "PdfWriter.h"
#include "TiffRotate.h"

#include <exception>

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString bill = fuzz::writeInput(QStringLiteral("100001.tif"), data, size);
    const PdfWriter writer(PdfCompression::Group4, 40, 40);
    PdfDocumentOptions options;
    options.archive = size % 2 == 1;
    try {
        BillReader reader(bill);
        PdfBillWriter pdf(fuzz::scratchFolder() + QStringLiteral("/100001.pdf"), options);
        for (int page = 1; page <= reader.pageCount(); ++page) {
            reader.seek(page);
            std::optional<PdfImage> image;
            if (const std::optional<StoredPage> stored = reader.stored()) {
                try {
                    image = writer.image(*stored);
                } catch (const std::exception&) {
                    // decoded instead, as the export does
                }
            }
            pdf.add(image ? *image : writer.image(*reader.decode()));
        }
        pdf.finish();
    } catch (const std::exception&) {
    }
    try {
        rotateTiffPage(bill, 1, 1 + int(size % 3));
        BillReader turned(bill);
        turned.seek(1);
        (void)turned.decode();
    } catch (const std::exception&) {
    }
    return 0;
}
