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
// then save(), then read ImagError(). Code that shares one control between
// several jobs says what each needs instead: load(path, page) and
// save(settings) depend on nothing an earlier job set.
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
    void setSourceFile(const QString& path); // "" empties; else load(path, pageNumber())
    QString sourceFile() const;
    void setDib(PagePtr page);               // take a page as if scanned (sourceFile becomes "")
    // Not const: a page held as stored (Decoding::OnDemand) is decoded
    // here, and a page that fails to decode empties the control.
    PagePtr dib();                           // null when nothing is held
    PagePtr dibCopy();                       // same immutable value; callers never free
    void refresh();
    void clearPicture();                     // Picture := none
    bool hasImage() const { return page_ != nullptr || stored_.has_value(); }

    // How load() holds a page. OnDemand: a TIFF page stored as G4 or JPEG in
    // one strip is held as stored and decoded only when its pixels are needed
    // (dib(), processing, a save other than to PDF); a PDF save carries the
    // stored data over without decoding it. A damaged page then shows its
    // damage at the decode, not at the load.
    enum class Decoding { Now, OnDemand };
    // Loads page `page` (1-based) of path, whatever the control held before;
    // pageNumber() and sourceFile() then name what is held. Never throws: a
    // failure leaves the control empty with a nonzero ImagError().
    void load(const QString& path, int page, Decoding decoding = Decoding::Now);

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
    // Everything a save takes besides the page. Writers that share one
    // control pass their own to save(settings), so that none depends on what
    // an earlier writer set.
    struct SaveSettings {
        QString path;
        SaveFormat format = SaveFormat::Tiff;
        TiffCompression tiffCompression = TiffCompression::Group4;
        PdfCompression pdfCompression = PdfCompression::Group4;
        int jpegFactor1 = 24;
        int jpegFactor2 = 24;
        bool append = false;
    };
    void setSavePath(const QString& path) { settings_.path = path; }
    QString savePath() const { return settings_.path; }
    void setSaveFormat(SaveFormat f) { settings_.format = f; }
    SaveFormat saveFormat() const { return settings_.format; }
    void setTiffCompression(TiffCompression c) { settings_.tiffCompression = c; }
    TiffCompression tiffCompression() const { return settings_.tiffCompression; }
    void setPdfCompression(PdfCompression c) { settings_.pdfCompression = c; }
    PdfCompression pdfCompression() const { return settings_.pdfCompression; }
    void setJpegFactors(int one, int two) { settings_.jpegFactor1 = one; settings_.jpegFactor2 = two; }
    int jpegFactor1() const { return settings_.jpegFactor1; }
    int jpegFactor2() const { return settings_.jpegFactor2; }
    void setAppendOnSave(bool append) { settings_.append = append; }
    bool appendOnSave() const { return settings_.append; }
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
    void save() { save(settings_); }
    // The same with the settings given; the control's own stay as they were.
    void save(const SaveSettings& settings);

private:
    void setError(int code, const QString& text);
    void clearError();
    // Runs one processing step on the held page, with the error bookkeeping
    // every step shares.
    template <typename Operation>
    void process(const char* name, Operation&& operation);

    // Records a load or decode that failed.
    void loadFailed(const QString& path, const std::exception& e);
    // Decodes a page held as stored; false with ImagError set (and the control
    // emptied) when it cannot be.
    bool decode();

    PagePtr page_;
    std::optional<StoredPage> stored_;
    int storedPageNumber_ = 1;
    QString sourceFile_;
    int pageNumber_ = 1;
    int error_ = 0;
    QString errorText_;

    SaveSettings settings_;
};

} // namespace billscan
