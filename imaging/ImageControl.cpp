/*
 * Keeps one page in memory between loading, processing and saving, either decoded in page_ or
 * still as its TIFF stores it in stored_, with at most one of the two set once a call returns.
 * load() fills one of them, and decode() goes from stored_ to page_ by reading the file again, so
 * the source file must stay in place until then. Processing replaces page_ with the result of an
 * operation, while save() takes whichever form the target format can use. Failures are left in
 * error_ and errorText_; processing and saving also throw them.
 */
#include "ImageControl.h"

#include "BillReader.h"
#include "ImageFileType.h"
#include "JpegEncoder.h"
#include "PageOps.h"
#include "PdfWriter.h"
#include "TiffReader.h"
#include "TiffWriter.h"

#include "Files.h"
#include "TempFiles.h"

#include <QFileInfo>

#include <new>

namespace billscan {

ImageControl::ImageControl() = default;
ImageControl::~ImageControl() = default;

void ImageControl::setError(int code, const QString& text)
{
    error_ = code;
    errorText_ = text;
}

void ImageControl::clearError()
{
    error_ = kImagOk;
    errorText_.clear();
}

void ImageControl::setPageNumber(int page)
{
    pageNumber_ = page;
}

int ImageControl::pageNumber() const
{
    return pageNumber_;
}

void ImageControl::setSourceFile(const QString& path)
{
    if (path.isEmpty()) {
        clearError();
        clearPicture();
        return;
    }
    load(path, pageNumber_);
}

void ImageControl::load(const QString& path, int page, Decoding decoding)
{
    clearError();
    clearPicture();
    pageNumber_ = page;
    try {
        // Only a TIFF can be held as stored, and a page for which readStoredTiffPage returns
        // nothing is decoded at once below.
        if (decoding == Decoding::OnDemand && sniffImageFile(path) == ImageFileType::Tiff)
            stored_ = readStoredTiffPage(path, page);
        if (stored_)
            storedPageNumber_ = page;
        else
            page_ = readBillPage(path, page);
        // Set last, so that a failed load leaves no source file behind.
        sourceFile_ = path;
    } catch (const std::exception& e) {
        loadFailed(path, e);
    }
}

// Tells failures apart by their type: an ImagingError keeps its own code, while running out of
// memory and anything else are recorded as kImagCorrupt with the path in front.
void ImageControl::loadFailed(const QString& path, const std::exception& e)
{
    if (const auto* imaging = dynamic_cast<const ImagingError*>(&e))
        setError(imaging->code(), imaging->description());
    else if (dynamic_cast<const std::bad_alloc*>(&e))
        setError(kImagCorrupt, QStringLiteral("%1: not enough memory for the page").arg(path));
    else
        setError(kImagCorrupt, QStringLiteral("%1: %2").arg(path, Describe(e)));
}

QString ImageControl::sourceFile() const
{
    return sourceFile_;
}

void ImageControl::setDib(PagePtr page)
{
    clearError();
    stored_.reset();
    sourceFile_.clear();
    page_ = normalizedPage(std::move(page));
}

PagePtr ImageControl::dib()
{
    decode();
    return page_;
}

PagePtr ImageControl::dibCopy()
{
    // Pages are immutable, so sharing is copying.
    return dib();
}

bool ImageControl::decode()
{
    // A page already decoded needs no work; with nothing held the answer is false, and no error is
    // set.
    if (page_ || !stored_)
        return page_ != nullptr;
    try {
        // Uses storedPageNumber_ because setPageNumber() may have changed pageNumber_ since the
        // load: after loading page 2 and calling setPageNumber(3), page 2 must still be the one
        // decoded.
        page_ = readBillPage(sourceFile_, storedPageNumber_);
        stored_.reset();
        return true;
    } catch (const std::exception& e) {
        loadFailed(sourceFile_, e);
    }
    stored_.reset();
    // Cleared only now, because loadFailed() above still needs the path for its message.
    sourceFile_.clear();
    return false;
}

void ImageControl::refresh()
{
    // Nothing to repaint off screen; the viewer widget repaints its own control.
}

void ImageControl::clearPicture()
{
    page_.reset();
    stored_.reset();
    sourceFile_.clear();
}

// Leaves the held page alone, though the error is reset. Only a TIFF has its pages counted; a file
// of another recognised type counts as one page.
int ImageControl::filePageCount(const QString& path)
{
    clearError();
    try {
        const ImageFileType type = sniffImageFile(path);
        return type == ImageFileType::Tiff ? tiffPageCount(path) : 1;
    } catch (const ImagingError& e) {
        setError(e.code(), e.description());
    } catch (const std::exception& e) {
        setError(kImagCorrupt, QStringLiteral("%1: %2").arg(path, Describe(e)));
    }
    return 0;
}

// Answered from the stored page's fields while it is not decoded yet, so asking costs no decode;
// the four queries below work the same way.
int ImageControl::bitDepth() const
{
    return page_ ? page_->bitDepth() : stored_ ? stored_->bitDepth : 0;
}

int ImageControl::imageWidth() const
{
    return page_ ? page_->width() : stored_ ? stored_->width : 0;
}

int ImageControl::imageHeight() const
{
    return page_ ? page_->height() : stored_ ? stored_->height : 0;
}

double ImageControl::resolution() const
{
    return page_ ? page_->xdpi : stored_ ? stored_->xdpi : 0.0;
}

double ImageControl::resolutionY() const
{
    return page_ ? page_->ydpi : stored_ ? stored_->ydpi : 0.0;
}

// The operation gets the current page and returns a new one, which replaces page_ only on success:
// a crop that throws leaves the earlier page held. If the decode before it fails, the control ends
// up empty.
template <typename Operation>
void ImageControl::process(const char* name, Operation&& operation)
{
    clearError();
    try {
        if (!page_ && stored_ && !decode())
            throw ImagingError(error_, errorText_);
        if (!page_)
            throw ImagingError(kImagNoImage, std::string(name) + ": no image is held");
        page_ = operation(*page_);
    } catch (const ImagingError& e) {
        setError(e.code(), e.description());
        throw;
    } catch (const std::bad_alloc&) {
        setError(kImagBadArgument, QStringLiteral("%1: not enough memory").arg(QLatin1String(name)));
        throw ImagingError(error_, errorText_);
    }
}

void ImageControl::resize(ResizeMethod method, int newWidth, int newHeight)
{
    process("resize", [&](const Page& page) { return resizedPage(page, method, newWidth, newHeight); });
}

void ImageControl::crop(int left, int top, int width, int height)
{
    process("crop", [&](const Page& page) { return croppedPage(page, QRect(left, top, width, height)); });
}

void ImageControl::convertToBilevel()
{
    process("convertToBilevel", [](const Page& page) { return bilevelPage(page); });
}

void ImageControl::rotate(int degrees)
{
    process("rotate", [&](const Page& page) { return rotatedPage(page, degrees); });
}

void ImageControl::save(const SaveSettings& settings)
{
    clearError();
    try {
        asImageWrite(settings.path, [&] {
            // Checked first, since the lines below dereference stored_ whenever page_ is null.
            if (!page_ && !stored_)
                throw ImagingError(kImagNoImage, "save: no image is held");
            if (settings.path.isEmpty())
                throw ImagingError(kImagBadArgument, "save: no save path set");
            // A page still as its file stores it goes into a PDF without being
            // decoded; anything else needs its pixels.
            const bool storedToPdf = !page_ && settings.format == SaveFormat::Pdf
                && (stored_->coding == StoredPage::Coding::Jpeg || settings.pdfCompression == PdfCompression::Group4);
            // A G4 page saved to PDF with PdfCompression::Jpeg is decoded here, because it becomes
            // grey JPEG, whereas a stored JPEG page is carried over whatever pdfCompression says.
            if (!page_ && !storedToPdf && !decode())
                throw ImagingError(error_, errorText_);
            const bool extend = settings.append && settings.format != SaveFormat::Jpeg && QFileInfo::exists(settings.path);
            WriteThroughTemp(settings.path, [&](const QString& file) {
                // When the writer works on the path itself, the earlier pages are already there.
                if (extend && file != settings.path)
                    CopyFileContents(settings.path, file);
                switch (settings.format) {
                case SaveFormat::Tiff:
                    writeTiffPage(file, *page_, settings.tiffCompression, jpegQualityFromFactor(settings.jpegFactor1), extend);
                    break;
                case SaveFormat::Jpeg:
                    writeJpegFile(file, *page_, settings.jpegFactor1, settings.jpegFactor2);
                    break;
                case SaveFormat::Pdf: {
                    const PdfWriter writer(settings.pdfCompression, settings.jpegFactor1, settings.jpegFactor2);
                    if (storedToPdf) {
                        try {
                            writer.write(file, *stored_, extend);
                            break;
                        } catch (const ImagingError&) {
                            // A stream that cannot be carried over (damaged, or a
                            // kind that cannot be requantised): decode it instead,
                            // which fails for damage.
                            if (!decode())
                                throw ImagingError(error_, errorText_);
                        }
                    }
                    // Reached with page_ set: either it was decoded before the write began, or
                    // decode() in the handler above has just filled it.
                    writer.write(file, *page_, extend);
                    break;
                }
                }
            });
        });
    } catch (const ImagingError& e) {
        setError(e.code(), e.description());
        throw;
    }
}

} // namespace billscan
