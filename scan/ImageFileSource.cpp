/*
 * Hands the pages of a fixed list of image files to a handler, one at a time and in list order,
 * behind the calls of a device. acquire throws unless open has succeeded first.
 */
#include "ImageFileSource.h"

#include "DoEvents.h"
#include "BillReader.h"
#include "ImagingError.h"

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

// There is only one device, so the choice is ignored.
void ImageFileSource::chooseDevice(const QString&) {}

void ImageFileSource::open()
{
    if (files_.isEmpty())
        throw Failure(QStringLiteral("没有可导入的图像文件"));
    open_ = true;
}

void ImageFileSource::close()
{
    open_ = false;
}

void ImageFileSource::setPixelType(int type)
{
    if (type < 0 || type > 2)
        throw Failure(QStringLiteral("像素类型 %1 不是黑白、灰度或彩色").arg(type));
    pixelType_ = type;
}

void ImageFileSource::acquire(const PageHandler& onPage)
{
    if (!open_)
        throw Failure(QStringLiteral("图像文件没有打开"));
    // A stop left over from an earlier run must not end this one.
    stopRequested_ = false;
    // A file that cannot be read ends the run, in the reader's words.
    for (const QString& file : files_) {
        const int pages = BillReader(file).pageCount();
        for (int page = 1; page <= pages; ++page) {
            bool cancel = false;
            onPage(readBillPage(file, page), &cancel);
            if (cancel)
                return;
            // Pending events run between pages, so a stop they request takes effect before the
            // next page is read.
            DoEvents();
            if (stopRequested_)
                return;
        }
    }
}

} // namespace billscan
