#include "BillFileWriter.h"

#include "BillWriter.h"
#include "FileError.h"
#include "Globals.h"
#include "ImagingError.h"
#include "JpegEncoder.h"
#include "WriteLog.h"

#include <QFileInfo>

namespace billscan {

Outcome WriterFailed(const QString& prefix, const std::exception& e)
{
    // A failure outside the imaging layer's own reading and writing (a bill
    // gone before its back page is added) has no code of its own.
    const ImagingError* ie = dynamic_cast<const ImagingError*>(&e);
    const int code = ie ? ie->code() : kImagOk;
    WriteLog(prefix + Describe(e) + QStringLiteral(" ImgControl.ImagError =") + QString::number(code),
             gAppTitle);
    return Outcome::Failed(e);
}

namespace {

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
        return WriterFailed(QStringLiteral("mdlImageProcess-SaveToTIFF-"), e);
    }
}

Outcome SaveToTIFF_ApplePage(const Page& page, const QString& sBillFile)
{
    try {
        // A bill that went away since its first page (removed by hand or by
        // another program) is not made anew from its back page alone.
        if (!QFileInfo(sBillFile).isFile())
            throw FileError(QStringLiteral("单据文件已不在：") + sBillFile);
        WriteBillPage(page, sBillFile, BillWriter::Start::WithBill, kAppendedColourTiff);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-"), e);
    }
}

} // namespace billscan
