#include "BillFileWriter.h"

#include "Failure.h"
#include "FileOps.h"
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
    const ImagingError* ie = dynamic_cast<const ImagingError*>(&e);
    const int code = ie ? ie->code() : c.imagError();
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
        ImgControl.setSavePath(sSaveFilePath);
        ImgControl.setSaveFormat(SaveFormat::Tiff);
        ImgControl.setTiffCompression(IsBilevel(ImgControl) ? kBilevelTiff : kFirstColourTiff);
        // A new file, never an extension of the old one; append on save is
        // left as the caller had it. The control replaces an old file only
        // once the new one is complete.
        const bool append = ImgControl.appendOnSave();
        ImgControl.setAppendOnSave(false);
        try {
            ImgControl.save();
        } catch (...) {
            ImgControl.setAppendOnSave(append);
            throw;
        }
        ImgControl.setAppendOnSave(append);
        EmptyControl(ImgControl);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(ImgControl, QStringLiteral("mdlImageProcess-SaveToTIFF-"), e);
    }
}

Outcome SaveToTIFF_ApplePage(ImageControl& ImgControl)
{
    try {
        // A bill that went away since its first page (removed by hand or by
        // another program) is not made anew from its back page alone.
        if (!QFileInfo(ImgControl.savePath()).isFile())
            throw FileError(QStringLiteral("单据文件已不在：") + ImgControl.savePath());
        ImgControl.setAppendOnSave(true);
        ImgControl.setSaveFormat(SaveFormat::Tiff);
        ImgControl.setTiffCompression(IsBilevel(ImgControl) ? kBilevelTiff : kAppendedColourTiff);
        ImgControl.save();   // appends to a copy that replaces the bill once complete
        EmptyControl(ImgControl);
        return true;
    } catch (const std::exception& e) {
        return WriterFailed(ImgControl, QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-"), e);
    }
}

} // namespace billscan
