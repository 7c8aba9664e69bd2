/*
 * Turns one bill file into a JPEG, PDF or OFD, and counts or checks its pages before an export
 * relies on them. PDF and OFD share one page loop, WritePages, which draws the count and then the
 * pages from a PdfPagesAhead and feeds them to the format's writer. That loop leaves its result in
 * a PendingFile that still has to be committed: SaveToPDF does so itself, while callers of
 * WritePDF and WriteOFD take that duty over. Failures are logged and handed back as an Outcome, so
 * a caller must look at it before it lets the bill leave the batch.
 */
#include "PageWriters.h"

#include "BillReader.h"
#include "DoEvents.h"
#include "Files.h"
#include "TempFiles.h"
#include "Globals.h"
#include "ImagingError.h"
#include "JpegEncoder.h"
#include "OfdBillWriter.h"
#include "PageOps.h"
#include "PdfBillWriter.h"
#include "PdfPagesAhead.h"
#include "PdfWriter.h"
#include "WriteLog.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <optional>

namespace billscan {

// A half goes to the even neighbour under the default floating-point rounding mode, which
// nearbyint follows: 1240.5 gives 1240 and 1241.5 gives 1242. The value must fit an int, since the
// cast does not check.
int RoundHalfEven(double value)
{
    return int(std::nearbyint(value));
}

// Writes page 1 alone, so a caller must refuse a bill of several pages first, as ExportBill does
// with TifPagesCount. The scale applies to each side: at 0.5 a page 2481 pixels wide becomes 1240
// wide, a quarter of the pixels.
Outcome SaveToJPG2(const QString& sFilePath, const QString& sSaveFilePath, bool mediumCompression)
{
    try {
        BillReader reader(sFilePath);
        reader.seek(1);
        const PagePtr page = reader.decode();
        const double scale = mediumCompression ? 0.6 : 0.5;
        const PagePtr reduced = resizedPage(*page, ResizeMethod::AreaAverage, RoundHalfEven(page->width() * scale),
                                            RoundHalfEven(page->height() * scale));
        // Decoding and resizing are done by now, so a page that cannot be read fails before
        // anything is written for the target.
        asImageWrite(sSaveFilePath, [&] {
            WriteThroughTemp(sSaveFilePath,
                             [&](const QString& file) { writeJpegFile(file, *reduced, 30, 24); });
        });
        DoEvents();
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(QStringLiteral("mdlImageProcess-SaveToJPG-"), QStringLiteral("save JPEG"), e);
    }
}

// A failed count also returns 1, so the number alone does not tell a one-page bill from an
// unreadable one. A caller whose next step could lose pages must pass outcome and test it first.
std::int16_t TifPagesCount(const QString& sFilePath, Outcome* outcome)
{
    if (outcome)
        *outcome = true;
    try {
        const int n = BillReader(sFilePath).pageCount();
        // The cast below would turn 32768 into a negative count, so a larger number is treated as
        // a failure.
        if (n > 32767)
            throw ImagingError(kImagCorrupt, sFilePath, QStringLiteral("Overflow"));
        return std::int16_t(n);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("mdlImageProcess-TifPagesCount Err:") + Describe(e), gAppTitle);
        if (outcome)
            *outcome = Outcome::Failed(e);
        return 1;
    }
}

// Handles a single page per call, numbered from 1, and passes bSaveMultiPage on to the writer
// unchanged.
Outcome SavePDF(const QString& sSourceImage, const QString& sTagImage, std::int16_t PageNum, const bool& bSaveMultiPage)
{
    try {
        BillReader reader(sSourceImage);
        reader.seek(PageNum);
        // The page is carried into the PDF as stored (G4 code, JPEG
        // coefficients) where it can be, without decoding its pixels.
        const std::optional<StoredPage> stored = reader.stored();
        // Exactly one of stored and page is set from here on, which is why the bit depth below is
        // read from whichever is there. One bit per pixel selects Group4, anything deeper JPEG,
        // and that choice stays even if the stored stream is given up and the page decoded after
        // all.
        PagePtr page = stored ? nullptr : reader.decode();
        const bool bilevel = (stored ? stored->bitDepth : page->bitDepth()) <= 1;
        const PdfWriter writer(bilevel ? PdfCompression::Group4 : PdfCompression::Jpeg, kPdfJpegFactor, kPdfJpegFactor);
        asImageWrite(sTagImage, [&] {
            if (stored) {
                try {
                    writer.save(sTagImage, *stored, bSaveMultiPage);
                    return;
                } catch (const Failure& e) {
                    if (e.code() == kImagOk)
                        throw;   // the file, not the stream
                    // A stream that cannot be carried over (damaged, or a
                    // kind that cannot be requantised): decoded instead,
                    // which fails for damage.
                    page = reader.decode();
                }
            }
            writer.save(sTagImage, *page, bSaveMultiPage);
        });
        DoEvents();
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(QStringLiteral("SavePDF-"), QStringLiteral("save PDF page %1").arg(PageNum), e);
    }
}

// Only a Failure becomes an Outcome here; another kind of exception passes through to the caller.
Outcome CheckBillWhole(const QString& sSourceImage)
{
    try {
        BillReader::checkWhole(sSourceImage);
        return true;
    } catch (const Failure& e) {
        WriteLog(QStringLiteral("SaveToTIF-") + e.description() + QStringLiteral(" ImgControl.ImagError =")
                     + QString::number(e.code()),
                 gAppTitle);
        return e.during(QStringLiteral("check bill"));
    }
}

Outcome SaveToPDF(const QString& sSourceImage, const QString& sTagImage)
{
    // The list holds this one bill, hence index 0 in the call below.
    PdfPagesAhead ahead({sSourceImage});
    return SaveToPDF(ahead, 0, sSourceImage, sTagImage);
}

Outcome SaveToPDF(PdfPagesAhead& ahead, int bill, const QString& sSourceImage, const QString& sTagImage,
                  const PdfDocumentOptions& document, const std::function<void(int page)>& waiting)
{
    std::unique_ptr<PendingFile> pdf;
    const Outcome written = WritePDF(ahead, bill, sSourceImage, sTagImage, &pdf, document, waiting);
    if (!written)
        return written;
    // Until this commit the PDF exists only under its temporary name, so success is reported only
    // after it. ExportBills goes through WritePDF instead and leaves this step to CommitBehind.
    try {
        pdf->commit();
        return true;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("SaveToPDF-") + Describe(e), gAppTitle);
        return Outcome::Failed(e);
    }
}

namespace {

// The pages of bill `bill` into a file under a temporary name beside
// sTagImage, by a Writer (PdfBillWriter, OfdBillWriter) made on that file
// with document, through add(writer, page): the page loop of both the PDF
// and the OFD export, with their log lines ("SavePDF-", "SaveToOFD-", ...).
// A failure is logged and leaves *out empty.
template <typename Writer, typename Document, typename AddPage>
Outcome WritePages(const QString& kind, PdfPagesAhead& ahead, int bill, const QString& sSourceImage,
                   const QString& sTagImage, std::unique_ptr<PendingFile>* out, const Document& document,
                   const std::function<void(int page)>& waiting, AddPage add)
{
    using Kind = PdfPagesAhead::Item::Kind;
    // Cleared before anything can fail, so a caller reusing the pointer cannot mistake an earlier
    // bill's file for this one's.
    out->reset();
    const QString saveTo = QStringLiteral("SaveTo") + kind + u'-';
    // A page that failed ends the loop; the earlier pages' file goes.
    const auto pageFailed = [&](int page, const Failure& failure) {
        WriteLog(QStringLiteral("Save") + kind + u'-' + failure.description() + QStringLiteral(" ImgControl.ImagError =")
                     + QString::number(failure.code()),
                 gAppTitle);
        WriteLog(saveTo + QStringLiteral("保存时出错。页码：") + QString::number(page), gAppTitle);
        return Outcome(failure.during(QStringLiteral("export page %1").arg(page), sSourceImage));
    };
    try {
        // The first next() for a bill brings the page count, and each later one a page, so a bill
        // of 3 pages takes four calls, in order. An empty waiting is passed on as an empty
        // function, because a lambda around it would throw when called.
        PdfPagesAhead::Item first = ahead.next(bill, waiting ? [&] { waiting(1); } : std::function<void()>());
        // A count that failed is not one page: exporting page 1 alone and
        // then deleting the bill would lose the others.
        if (first.kind == Kind::CountFailed) {
            WriteLog(QStringLiteral("mdlImageProcess-TifPagesCount Err:") + first.failure->description(), gAppTitle);
            throw ImagingError(kImagCorrupt, sSourceImage, QStringLiteral("the pages of the bill cannot be counted"));
        }
        if (first.count < 1)
            throw ImagingError(kImagNoSuchPage, sSourceImage, QStringLiteral("the bill file has no pages"));
        // The file is built under a temporary name and takes its name only
        // when every page is in it and on the disk.
        auto pending = std::make_unique<PendingFile>(sTagImage);
        // Declared after pending, so on an early return the writer is destroyed before the file it
        // writes to. It is made only once page 1 has arrived.
        std::optional<Writer> writer;
        for (int page = 1; page <= first.count; ++page) {
            const PdfPagesAhead::Item item =
                ahead.next(bill, waiting ? [&] { waiting(page); } : std::function<void()>());
            // An item that brings no failure of its own is still refused, under a message naming
            // the page; skipping it would produce a document short of a page.
            if (item.kind != Kind::Page)
                return pageFailed(page, item.failure.value_or(ImagingError(kImagCorrupt, sSourceImage,
                                                                           QStringLiteral("page %1 was not read").arg(page))));
            try {
                if (!writer)
                    writer.emplace(pending->path(), document);
                add(*writer, item);
                // Finishing happens inside the page's try, so a failure there is reported against
                // the last page.
                if (page == first.count)
                    writer->finish();
            } catch (const Failure& e) {
                if (e.code() == kImagOk)
                    throw;   // the temporary file, not the page: logged below
                return pageFailed(page, e);
            }
            DoEvents();
        }
        *out = std::move(pending);
        return true;
    } catch (const std::exception& e) {
        WriteLog(saveTo + Describe(e), gAppTitle);
        return Outcome::Failed(e);
    }
}

} // namespace

// True means every page is written, not that sTagImage exists: the caller must commit *pdf or hand
// it to CommitBehind::add.
Outcome WritePDF(PdfPagesAhead& ahead, int bill, const QString& sSourceImage, const QString& sTagImage,
                 std::unique_ptr<PendingFile>* pdf, const PdfDocumentOptions& document,
                 const std::function<void(int page)>& waiting)
{
    return WritePages<PdfBillWriter>(QStringLiteral("PDF"), ahead, bill, sSourceImage, sTagImage, pdf, document, waiting,
                                     [](PdfBillWriter& writer, const PdfPagesAhead::Item& item) {
                                         // A null pointer stands for a page without words.
                                         // Otherwise it points into the item, which lives only for
                                         // this page's turn of the loop.
                                         writer.add(item.image, item.text ? &*item.text : nullptr);
                                     });
}

Outcome WriteOFD(PdfPagesAhead& ahead, int bill, const QString& sSourceImage, const QString& sTagImage,
                 std::unique_ptr<PendingFile>* ofd, const OfdDocumentInfo& document,
                 const std::function<void(int page)>& waiting)
{
    return WritePages<OfdBillWriter>(QStringLiteral("OFD"), ahead, bill, sSourceImage, sTagImage, ofd, document, waiting,
                                     [](OfdBillWriter& writer, const PdfPagesAhead::Item& item) {
                                         const PageText* text = item.text ? &*item.text : nullptr;
                                         // The bilevel form is preferred when the item carries
                                         // one; other pages go in through the same image member
                                         // the PDF uses.
                                         if (item.bilevel)
                                             writer.add(*item.bilevel, text);
                                         else
                                             writer.add(item.image, text);
                                     });
}

} // namespace billscan
