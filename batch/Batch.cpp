#include "Batch.h"

#include "BillChanges.h"
#include "BillWriter.h"
#include "ImagingError.h"
#include "JpegEncoder.h"
#include "Files.h"
#include "TempFiles.h"
#include "Globals.h"
#include "TiffRotate.h"
#include "Trash.h"
#include "WriteLog.h"

#include <QFileInfo>

namespace billscan {

void Batch::turnPage(const QString& billFile, int page, int quarterTurns) const
{
    const std::vector<QString> keptBefore = KeptForBill(billFile);
    rotateTiffPage(billFile, page, quarterTurns);
    AnnounceBillChanged(billFile, keptBefore);
}

Outcome Batch::replace(const QString& earlier, const QString& target,
                       const std::function<Outcome(const QString& temp)>& write) const
{
    Outcome written;
    try {
        WriteThroughTemp(target, [&](const QString& temp) {
            written = write(temp);
            if (!written)
                throw written.failure();
            const TrashResult trashed =
                TrashBill(earlier, QStringLiteral("原单据无法放入回收站，新扫描的页没有保存："), QStringLiteral("replace"));
            WriteLog(QStringLiteral("TwainPRO1_PostScan-重扫的单据替换了原文件，原文件已放入回收站：") + trashed.file,
                     gAppTitle + QStringLiteral("[ScanView]"));
        });
    } catch (const Failure&) {
        if (!written)
            return written;   // the writer said why; the earlier bill untouched
        throw;
    }
    SyncFolder(folder_);
    return true;
}

TrashResult TrashBill(const QString& billFile, const QString& refusal, const QString& operation)
{
    // What was read off its pages leaves with the bill; the keys are taken
    // while the file is still here.
    const std::vector<QString> keys = KeptForBill(billFile);
    const TrashResult trashed = MoveToTrash(billFile);
    if (!trashed)
        throw Failure(refusal + trashed.moved.reason()).during(operation, billFile);
    AnnounceBillRemoved(billFile, keys);
    return trashed;
}

Outcome Batch::release(const QString& billFile, const std::vector<QString>& keptBefore) const
{
    if (const Outcome removed = RemoveFile(billFile); !removed)
        return removed;
    AnnounceBillRemoved(billFile, keptBefore);
    return true;
}

namespace {

// Encodings of the bill files. Bilevel pages are G4 in one strip (so export
// can copy them into a PDF untouched). Grey and colour pages are JPEG, the
// appended (back) page encoded differently from the page that starts the
// file, as bills from the scanner's two sides always have been: the front
// with 2x2 chroma subsampling, the back with full-resolution chroma at a
// slightly lower quality. Both take a JPEG coder's time (about 30 ms a 300
// dpi A4 colour page) and about the same bytes; files with Deflate back pages
// written before are read as ever.
inline constexpr TiffCompression kBilevelTiff = TiffCompression::Group4;
inline constexpr TiffCompression kFirstColourTiff = TiffCompression::Jpeg;
inline constexpr TiffCompression kAppendedColourTiff = TiffCompression::JpegFullChroma;
// JPEG factor of grey and colour bill pages (jpegQualityFromFactor).
inline constexpr int kBillJpegFactor = 24;

// The page into the bill at path, which the writer starts as given, coded
// with colour as given and bilevel as G4.
void WriteBillPage(const Page& page, const QString& path, BillWriter::Start start, TiffCompression colour)
{
    asImageWrite(path, [&] {
        if (page.image.isNull())
            throw ImagingError(kImagNoImage, "save: no image is held");
        if (path.isEmpty())
            throw ImagingError(kImagBadArgument, "save: no save path set");
        BillWriter writer(path, start);
        writer.add(page, page.bitDepth() <= 1 ? kBilevelTiff : colour, jpegQualityFromFactor(kBillJpegFactor));
        writer.commit();
    });
}

} // namespace

Outcome SaveToTIFF(const Page& page, const QString& sSaveFilePath)
{
    try {
        // A new file, never an extension of the old one, which is replaced
        // only once the new one is complete.
        WriteBillPage(page, sSaveFilePath, BillWriter::Start::Empty, kFirstColourTiff);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(QStringLiteral("mdlImageProcess-SaveToTIFF-"), QStringLiteral("save bill"), e);
    }
}

Outcome SaveToTIFF_ApplePage(const Page& page, const QString& sBillFile)
{
    try {
        // A bill that went away since its first page (removed by hand or by
        // another program) is not made anew from its back page alone.
        if (!QFileInfo(sBillFile).isFile())
            throw Failure(QStringLiteral("单据文件已不在：") + sBillFile).during(QStringLiteral("add page"), sBillFile);
        WriteBillPage(page, sBillFile, BillWriter::Start::WithBill, kAppendedColourTiff);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-"), QStringLiteral("add page"), e);
    }
}

} // namespace billscan
