#pragma once

#include "ImagingEnums.h"
#include "ImagingError.h"
#include "Page.h"
#include "StoredPage.h"

#include <QString>

#include <memory>
#include <optional>

namespace billscan {

// The off-screen image control: holds at most one page (pixels, resolution,
// where it came from) plus the settings of the next save. Mirrors the
// property-style use of the scanning program's image controls: set the page
// number, then the source file, and the page is loaded; set the save settings,
// then save(), then read ImagError().
//
// Loading never throws: an unreadable file leaves the control empty with a
// nonzero ImagError(). Saving and processing throw ImagingError on failure.
class ImageControl {
public:
    ImageControl();
    ~ImageControl();
    ImageControl(const ImageControl&) = delete;
    ImageControl& operator=(const ImageControl&) = delete;

    // --- holding an image -------------------------------------------------
    void setPageNumber(int page);            // 1-based; used by the next setSourceFile
    int pageNumber() const;
    void setSourceFile(const QString& path); // "" empties; else loads pageNumber() of path
    QString sourceFile() const;
    void setDib(PagePtr page);               // take a page as if scanned (sourceFile becomes "")
    // Not const: a page held as stored (see setDecodeOnDemand) is decoded
    // here, and a page that fails to decode empties the control.
    PagePtr dib();                           // null when nothing is held
    PagePtr dibCopy();                       // same immutable value; callers never free
    void refresh();
    void clearPicture();                     // Picture := none
    bool hasImage() const { return page_ != nullptr || stored_.has_value(); }

    // With this on, a TIFF page stored as G4 or JPEG in one strip is held as
    // stored when loaded, and decoded only when its pixels are needed (dib(),
    // processing, a save other than to PDF). A PDF save carries the stored
    // data over without decoding it. A damaged page then shows its damage at
    // the decode, not at the load. Off by default.
    void setDecodeOnDemand(bool on);

    // --- queries ----------------------------------------------------------
    int imagError() const { return error_; }
    QString errorDescription() const { return errorText_; }
    int filePageCount(const QString& path);  // 0 and nonzero ImagError on failure
    int bitDepth() const;                    // 1 bilevel, 8 grey, 24 colour; 0 when empty
    int imageWidth() const;
    int imageHeight() const;
    double resolution() const;               // horizontal dpi; 0 when empty
    double resolutionY() const;

    // --- processing (each keeps the resolution with the pixels) -----------
    // Pixels that change lose the page's G4 bytes; nothing held throws
    // kImagNoImage, impossible arguments kImagBadArgument.
    // resize: the dpi stay as they were (the page's physical size changes).
    // AreaAverage on a bilevel page yields an 8-bit grey page (an average of
    // black and white is grey); Nearest keeps the page kind.
    void resize(ResizeMethod method, int newWidth, int newHeight);
    void crop(int left, int top, int width, int height);
    void convertToBilevel();                 // luminance below mid-grey is black
    void rotate(int degrees);                // multiples of 90; +90 is a quarter turn left

    // --- saving -----------------------------------------------------------
    void setSavePath(const QString& path) { savePath_ = path; }
    QString savePath() const { return savePath_; }
    void setSaveFormat(SaveFormat f) { saveFormat_ = f; }
    SaveFormat saveFormat() const { return saveFormat_; }
    void setTiffCompression(TiffCompression c) { tiffCompression_ = c; }
    TiffCompression tiffCompression() const { return tiffCompression_; }
    void setPdfCompression(PdfCompression c) { pdfCompression_ = c; }
    PdfCompression pdfCompression() const { return pdfCompression_; }
    void setJpegFactors(int one, int two) { jpegFactor1_ = one; jpegFactor2_ = two; }
    int jpegFactor1() const { return jpegFactor1_; }
    int jpegFactor2() const { return jpegFactor2_; }
    void setAppendOnSave(bool append) { appendOnSave_ = append; }
    bool appendOnSave() const { return appendOnSave_; }
    // Writes the held page to savePath(). TIFF/PDF with appendOnSave() add a
    // page at the end (creating the file when missing); otherwise the file is
    // created anew. A JPEG file holds one page and is always replaced. Either
    // way the file is written through a temporary file (WriteThroughTemp): an
    // existing file stays as it was until the new one is complete and on the
    // disk, and an append never puts the earlier pages at risk. Throws
    // ImagingError (and sets ImagError) on failure.
    //
    // Compression by page kind: bilevel pages are CCITT G4 under Group4 (and
    // under TIFF Jpeg, which cannot hold 1 bit), copying the scanned G4 bytes
    // while the page is unmodified; grey and colour pages are JPEG under
    // Group4 and Jpeg. PdfCompression::Jpeg turns bilevel pages into grey
    // JPEG too. JPEG quality: jpegQualityFromFactor (JpegEncoder.h) of factor
    // one for luminance and of factor two for chrominance; JPEG inside TIFF
    // uses factor one for both, libtiff having one quality setting.
    void save();

private:
    void setError(int code, const QString& text);
    void clearError();
    // Runs one processing step on the held page, with the error bookkeeping
    // every step shares.
    template <typename Operation>
    void process(const char* name, Operation&& operation);

    // Decodes a page held as stored; false with ImagError set (and the control
    // emptied) when it cannot be.
    bool decode();

    PagePtr page_;
    std::optional<StoredPage> stored_;
    int storedPageNumber_ = 1;
    bool decodeOnDemand_ = false;
    QString sourceFile_;
    int pageNumber_ = 1;
    int error_ = 0;
    QString errorText_;

    QString savePath_;
    SaveFormat saveFormat_ = SaveFormat::Tiff;
    TiffCompression tiffCompression_ = TiffCompression::Group4;
    PdfCompression pdfCompression_ = PdfCompression::Group4;
    int jpegFactor1_ = 24;
    int jpegFactor2_ = 24;
    bool appendOnSave_ = false;
};

} // namespace billscan
