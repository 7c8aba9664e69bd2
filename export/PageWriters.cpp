#include "PageWriters.h"

#include "DoEvents.h"
#include "FileOps.h"
#include "Globals.h"
#include "WriteLog.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace billscan {

namespace {

void Empty(ImageControl& c)
{
    c.setSourceFile(QString());
    c.refresh();
    c.clearPicture();
}

// The one failure path of the writers: reset the control and log.
bool Fail(ImageControl& c, const QString& prefix, const std::exception& e)
{
    c.setAppendOnSave(false);
    Empty(c);
    const ImagingError* ie = dynamic_cast<const ImagingError*>(&e);
    const int code = ie ? ie->code() : c.imagError();
    WriteLog(prefix + QString::fromLocal8Bit(e.what()) + QStringLiteral(" ImgControl.ImagError =") + QString::number(code),
             gAppTitle);
    return false;
}

bool IsBilevel(const ImageControl& c)
{
    return c.bitDepth() <= 1;
}

} // namespace

int RoundHalfEven(double value)
{
    return int(std::nearbyint(value));
}

namespace {

// Saves the held page under a temporary name beside target and gives it the
// target's name only once it is complete and on disk, so an earlier file of
// that name survives any failure. With extendExisting the page is appended to
// a copy of the target (the bill's earlier pages are never at risk);
// otherwise a new file is written, whatever append-on-save says. The control's
// save path is target afterwards. True when the control reports no error.
bool SaveThroughTemp(ImageControl& c, const QString& target, bool extendExisting)
{
    const QString temp = TempPathFor(target);
    const bool append = c.appendOnSave();
    struct Restore {
        ImageControl& c;
        QString target, temp;
        bool append;
        ~Restore()
        {
            c.setSavePath(target);
            c.setAppendOnSave(append);
            QFile::remove(temp);   // gone already when renamed
        }
    } restore{c, target, temp, append};
    if (extendExisting && QFileInfo::exists(target) && !QFile::copy(target, temp))
        throw ImagingError(kImagWriteFailed, "The bill file could not be copied for appending.");
    c.setSavePath(temp);
    c.setAppendOnSave(extendExisting);
    c.save();
    if (c.imagError() != 0)
        return false;
    if (!ReplaceFile(temp, target))
        throw ImagingError(kImagWriteFailed, "The file could not be given its name.");
    return true;
}

} // namespace

bool SaveToTIFF(ImageControl& ImgControl, const QString& sSaveFilePath)
{
    try {
        ImgControl.setSaveFormat(SaveFormat::Tiff);
        ImgControl.setTiffCompression(IsBilevel(ImgControl) ? kBilevelTiff : kFirstColourTiff);
        const bool result = SaveThroughTemp(ImgControl, sSaveFilePath, false);
        Empty(ImgControl);
        return result;
    } catch (const std::exception& e) {
        return Fail(ImgControl, QStringLiteral("mdlImageProcess-SaveToTIFF-"), e);
    }
}

bool SaveToTIFF_ApplePage(ImageControl& ImgControl)
{
    try {
        ImgControl.setAppendOnSave(true);
        ImgControl.setSaveFormat(SaveFormat::Tiff);
        ImgControl.setTiffCompression(IsBilevel(ImgControl) ? kBilevelTiff : kAppendedColourTiff);
        const bool result = SaveThroughTemp(ImgControl, ImgControl.savePath(), true);
        Empty(ImgControl);
        return result;
    } catch (const std::exception& e) {
        return Fail(ImgControl, QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-"), e);
    }
}

bool SaveToJPG2(ImageControl& ImgControl, const QString& sFilePath, const QString& sSaveFilePath, bool mediumCompression)
{
    try {
        // Always the first page: the control is shared with the PDF writer,
        // which leaves its last page number behind.
        ImgControl.setPageNumber(1);
        ImgControl.setSourceFile(sFilePath);
        if (ImgControl.imagError() != 0)
            throw ImagingError(ImgControl.imagError(), ImgControl.errorDescription().toStdString());
        const double scale = mediumCompression ? 0.6 : 0.5;
        const int w = RoundHalfEven(ImgControl.imageWidth() * scale);
        const int h = RoundHalfEven(ImgControl.imageHeight() * scale);
        ImgControl.resize(ResizeMethod::AreaAverage, w, h);
        ImgControl.setSaveFormat(SaveFormat::Jpeg);
        ImgControl.setJpegFactors(30, 24);
        const bool result = SaveThroughTemp(ImgControl, sSaveFilePath, false);
        DoEvents();
        Empty(ImgControl);
        return result;
    } catch (const std::exception& e) {
        return Fail(ImgControl, QStringLiteral("mdlImageProcess-SaveToJPG-"), e);
    }
}

std::int16_t TifPagesCount(ImageControl& ImgPageCount, ImageControl& ImgControl, const QString& sFilePath)
{
    try {
        for (ImageControl* c : {&ImgPageCount, &ImgControl})
            if (c->imagError() != 0)
                Empty(*c);
        int n = ImgPageCount.filePageCount(sFilePath);
        if (ImgPageCount.imagError() != 0)
            throw ImagingError(ImgPageCount.imagError(), ImgPageCount.errorDescription().toStdString());
        if (n == 1)
            n = ImgControl.filePageCount(sFilePath);
        if (n < -32768 || n > 32767)
            throw ImagingError(kImagCorrupt, "Overflow");
        return std::int16_t(n);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("mdlImageProcess-TifPagesCount Err:") + QString::fromLocal8Bit(e.what()), gAppTitle);
        return 1;
    }
}

bool SavePDF(ImageControl& ImgControl, const QString& sSourceImage, const QString& sTagImage, std::int16_t PageNum,
             const bool& bSaveMultiPage)
{
    bool result = false;
    try {
        if (ImgControl.imagError() != 0) {
            ImgControl.setAppendOnSave(false);
            Empty(ImgControl);
        }
        ImgControl.setAppendOnSave(bSaveMultiPage);
        ImgControl.setPageNumber(PageNum);
        ImgControl.setSourceFile(sSourceImage);
        if (ImgControl.imagError() != 0)
            throw ImagingError(ImgControl.imagError(), ImgControl.errorDescription().toStdString());
        ImgControl.setSavePath(sTagImage);
        ImgControl.setSaveFormat(SaveFormat::Pdf);
        if (ImgControl.bitDepth() > 1) {
            ImgControl.setPdfCompression(PdfCompression::Jpeg);
            ImgControl.setJpegFactors(40, 40);
        } else {
            ImgControl.setPdfCompression(PdfCompression::Group4);
        }
        ImgControl.save();
        DoEvents();
        result = ImgControl.imagError() == 0;
        Empty(ImgControl);
        return result;
    } catch (const std::exception& e) {
        ImgControl.setAppendOnSave(false);
        Empty(ImgControl);
        const ImagingError* ie = dynamic_cast<const ImagingError*>(&e);
        WriteLog(QStringLiteral("SavePDF-") + QString::fromLocal8Bit(e.what()) + QStringLiteral(" ImgControl.ImagError =")
                     + QString::number(ie ? ie->code() : ImgControl.imagError()),
                 gAppTitle);
        return result;
    }
}

bool SaveToPDF(ImageControl& ImgPageCount, ImageControl& ImgControl, const QString& sSourceImage,
               const QString& sTagImage)
{
    QString temp;
    try {
        const std::int16_t count = TifPagesCount(ImgPageCount, ImgControl, sSourceImage);
        if (count < 1)
            throw ImagingError(kImagNoSuchPage, "The bill file has no pages.");
        temp = TempPathFor(sTagImage);
        for (std::int16_t page = 1; page <= count; ++page) {
            const bool append = page > 1;
            if (!SavePDF(ImgControl, sSourceImage, temp, page, append)) {
                QFile::remove(temp);
                WriteLog(QStringLiteral("SaveToPDF-保存时出错。页码：") + QString::number(page), gAppTitle);
                return false;
            }
        }
        if (!ReplaceFile(temp, sTagImage))
            throw ImagingError(kImagWriteFailed, "The PDF file could not be given its name.");
        return true;
    } catch (const std::exception& e) {
        if (!temp.isEmpty())
            QFile::remove(temp);
        WriteLog(QStringLiteral("SaveToPDF-") + QString::fromLocal8Bit(e.what()), gAppTitle);
        return false;
    }
}

} // namespace billscan
