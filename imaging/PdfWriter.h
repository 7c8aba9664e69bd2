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

private:
    struct Image {
        QByteArray dictionary; // without /Length
        QByteArray stream;
        QByteArray paint; // content operators needed before drawing it
        int width = 0;
        int height = 0;
        double xdpi = 0;
        double ydpi = 0;
    };
    struct Tail; // what appending needs from the existing file

    Image imageFor(const Page& page) const;
    Image imageFor(const StoredPage& page) const;
    static QByteArray pageObjects(const Image& image, int imageNumber, qint64 base, QList<qint64>& offsets);
    static Tail readTail(QIODevice& file, const QString& path);

    void writeImage(const QString& path, const Image& image, bool append) const;
    void create(const QString& path, const Image& image) const;
    void append(const QString& path, const Image& image) const;

    PdfCompression compression_;
    int factorOne_;
    int factorTwo_;
};

} // namespace billscan
