#include "BillFileWriter.h"

#include "Failure.h"
#include "FileError.h"
#include "Globals.h"
#include "WriteLog.h"

#include <QFileInfo>

namespace billscan {

void EmptyControl(ImageControl& c)
{
    c.setSourceFile(QString());
    c.refresh();
    c.clearPicture();
}

Outcome WriterFailed(ImageControl& c, const QString& prefix, const std::exception& e)
{
    c.setAppendOnSave(false);
    EmptyControl(c);
    // A failure outside the control's own load and save (a bill gone before
    // its back page is added) has no code of the control's.
    const ImagingError* ie = dynamic_cast<const ImagingError*>(&e);
    const int code = ie ? ie->code() : kImagOk;
    WriteLog(prefix + Describe(e) + QStringLiteral(" ImgControl.ImagError =") + QString::number(code),
             gAppTitle);
    return Outcome::Failed(e);
}

namespace {

bool IsBilevel(const ImageControl& c)
{
    return c.bitDepth() <= 1;
}

} // namespace

Outcome SaveToTIFF(ImageControl& ImgControl, const QString& sSaveFilePath)
{
    try {
        // Kept as the bill this page starts: its back page goes there.
        ImgControl.setSavePath(sSaveFilePath);
        // A new file, never an extension of the old one, which the control
        // replaces only once the new one is complete.
        ImgControl.save({.path = sSaveFilePath,
                         .format = SaveFormat::Tiff,
                         .tiffCompression = IsBilevel(ImgControl) ? kBilevelTiff : kFirstColourTiff,
                         .jpegFactor1 = kBillJpegFactor,
                         .append = false});
        EmptyControl(ImgControl);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(ImgControl, QStringLiteral("mdlImageProcess-SaveToTIFF-"), e);
    }
}

Outcome SaveToTIFF_ApplePage(ImageControl& ImgControl)
{
    return SaveToTIFF_ApplePage(ImgControl, ImgControl.savePath());
}

Outcome SaveToTIFF_ApplePage(ImageControl& ImgControl, const QString& sBillFile)
{
    try {
        ImgControl.setSavePath(sBillFile);
        ImgControl.setAppendOnSave(true);
        // A bill that went away since its first page (removed by hand or by
        // another program) is not made anew from its back page alone.
        if (!QFileInfo(sBillFile).isFile())
            throw FileError(QStringLiteral("单据文件已不在：") + sBillFile);
        // Appends to a copy that replaces the bill once complete.
        ImgControl.save({.path = sBillFile,
                         .format = SaveFormat::Tiff,
                         .tiffCompression = IsBilevel(ImgControl) ? kBilevelTiff : kAppendedColourTiff,
                         .jpegFactor1 = kBillJpegFactor,
                         .append = true});
        EmptyControl(ImgControl);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(ImgControl, QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-"), e);
    }
}

} // namespace billscan
