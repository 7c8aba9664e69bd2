/*
 * Hands the pages of the listed image files to a page handler one by one, through a single
 * ImageControl. open() must come before acquire(). A read error throws ScanError and ends the run,
 * though earlier pages have already been delivered.
 */
#include "ImageFileSource.h"

#include "DoEvents.h"
#include "ImageControl.h"

namespace billscan {

namespace {
const QString kDeviceName = QStringLiteral("图像文件");
} // namespace

ImageFileSource::ImageFileSource(QStringList files) : files_(std::move(files)) {}

QStringList ImageFileSource::devices()
{
    return {kDeviceName};
}

QString ImageFileSource::chosenDevice()
{
    return kDeviceName;
}

void ImageFileSource::chooseDevice(const QString&) {}

void ImageFileSource::open()
{
    if (files_.isEmpty())
        throw ScanError(QStringLiteral("没有可导入的图像文件"));
    open_ = true;
}

void ImageFileSource::close()
{
    open_ = false;
}

void ImageFileSource::setPixelType(int type)
{
    // Checked before storing, so a refused type leaves the previous one in place.
    if (type < 0 || type > 2)
        throw ScanError(QStringLiteral("像素类型 %1 不是黑白、灰度或彩色").arg(type));
    pixelType_ = type;
}

void ImageFileSource::acquire(const PageHandler& onPage)
{
    if (!open_)
        throw ScanError(QStringLiteral("图像文件没有打开"));
    // Drops a stop left from before this run.
    stopRequested_ = false;
    ImageControl reader;
    for (const QString& file : files_) {
        // A count of 0 still gives one pass, with page 1.
        const int pages = std::max(1, reader.filePageCount(file));
        if (reader.imagError() != 0)
            throw ScanError(reader.errorDescription());
        for (int page = 1; page <= pages; ++page) {
            reader.setPageNumber(page);
            reader.setSourceFile(file);
            if (reader.imagError() != 0)
                throw ScanError(reader.errorDescription());
            bool cancel = false;
            onPage(reader.dib(), &cancel);
            reader.setSourceFile(QString());
            if (cancel)
                return;
            // Pending events run here, so a handler among them can call requestStop() before the
            // next page loads.
            DoEvents();
            if (stopRequested_)
                return;
        }
    }
}

} // namespace billscan
