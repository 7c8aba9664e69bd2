#pragma once

#include "ImagingEnums.h"
#include "Page.h"
#include "StoredPage.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace billscan {

// Writes bills as PDF, one page per call, by itself rather than through a PDF
// library because of what bills need: bilevel pages carry their scanned G4
// bytes into the file unchanged (no decode, no re-encode), and adding a page
// to an N-page bill writes that page plus a few hundred bytes as an
// incremental update, never a rewrite of the file, with only the new page in
// memory. The file is a complete PDF after every call.
//
// Layout of a file this writer starts:
//   1 Catalog, 2 Pages, 3 image XObject, 4 content stream, 5 Page,
//   classic xref table, trailer.
// Each appended page adds its image, content and Page objects, a new version
// of object 2 with the page added to /Kids and /Count raised by one, an xref
// section for those objects only, and a trailer whose /Prev points at the
// previous xref. Appending reads only the file's tail (startxref, the last
// xref section and object 2), so it accepts files of this layout only; any
// other file fails with kImagNotOurPdf and is left untouched.
//
// Page kinds: a bilevel page becomes a CCITT G4 stencil mask painted black
// (with Group4 compression); grey and colour pages, and bilevel pages with Jpeg
// compression, become DCT (JPEG) images encoded with the two JPEG factors.
// A page ready to go into a PDF: the image XObject's dictionary (without
// /Length) and stream, what the content needs before drawing it, and its size
// on paper. Made by PdfWriter::image, written by PdfWriter or PdfBillWriter.
struct PdfImage {
    QByteArray dictionary;
    QByteArray stream;
    QByteArray paint;
    int width = 0;
    int height = 0;
    double xdpi = 0;
    double ydpi = 0;
};

// What a page may have besides its image: content operators drawn over it
// in a font the document holds (named fontResource, object fontNumber), and
// a deflated content stream with an end of line of its own before
// endstream, as archive-grade files want.
struct PdfPageOptions {
    QByteArray textOperators;
    QByteArray fontResource;
    int fontNumber = 0;
    bool deflate = false;
};

// The objects of one page numbered from imageNumber (image, content, page,
// with /Parent 2 0 R), split around the image stream so that a writer can
// hand the stream to the file without copying it: head, then the stream,
// then tail. offsets are the objects' offsets from the start of head.
// With default options the content is the image alone, uncompressed.
struct PdfPageObjects {
    QByteArray head;
    QByteArray tail;
    qint64 offsets[3] = {0, 0, 0};
};
PdfPageObjects pdfPageObjects(const PdfImage& image, int imageNumber, const PdfPageOptions& options = {});

class PdfWriter {
public:
    PdfWriter(PdfCompression compression, int jpegFactorOne, int jpegFactorTwo);

    // Writes a new file at path (overwriting), or with append adds the page
    // to the end of an existing file (created when missing). Written in
    // place, like the TIFF writer: callers write into a temporary file.
    // Throws ImagingError.
    void write(const QString& path, const Page& page, bool append) const;
    // A page as its file stores it: G4 code copied as it is (Group4 only),
    // JPEG coefficients requantised to the two factors' tables without a
    // pixel decode. Throws ImagingError when the stream cannot be carried
    // over; the caller then decodes the page and writes that.
    void write(const QString& path, const StoredPage& page, bool append) const;
    // write() through a temporary file beside path (WriteThroughTemp): with
    // append the page goes at the end of a copy of the file there is (none:
    // a new file), which replaces it once complete; a failure leaves the
    // file as it was. Throws Failure: the imaging layer's (with its
    // code), or the temporary file's.
    void save(const QString& path, const Page& page, bool append) const;
    void save(const QString& path, const StoredPage& page, bool append) const;

    // The page as it goes into the file, by the rules above. The stored
    // page's JPEG stream is parsed once, for the check against its directory
    // and the requantising together. Throws ImagingError.
    PdfImage image(const Page& page) const;
    PdfImage image(const StoredPage& page) const;
    // A stored JPEG page with the stream image(page) would give it, made
    // earlier (KeptPages): taken as it is once its header matches the
    // page and has exactly this writer's tables, without reading its scan
    // data (whoever kept it vouches for that). Throws ImagingError
    // (kImagCorrupt) when it does not; the caller then uses image(page).
    PdfImage image(const StoredPage& page, const QByteArray& prepared) const;

private:
    struct Tail; // what appending needs from the existing file

    static QByteArray pageObjects(const PdfImage& image, int imageNumber, qint64 base, QList<qint64>& offsets);
    static Tail readTail(QIODevice& file, const QString& path);

    void writeImage(const QString& path, const PdfImage& image, bool append) const;
    void create(const QString& path, const PdfImage& image) const;
    void append(const QString& path, const PdfImage& image) const;

    PdfCompression compression_;
    int factorOne_;
    int factorTwo_;
};

} // namespace billscan
