#pragma once

#include "Page.h"
#include "PageText.h"
#include "PdfWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

namespace billscan {

class SystemFile;

// What an OFD file says about itself, in its DocInfo.
struct OfdDocumentInfo {
    QString billNumber;       // the title, and a custom datum of its own
    QDateTime created;        // invalid: when the writer starts
    QDateTime scanned;        // when the bill was scanned; left out when invalid
    QString creator = QStringLiteral("billscan");
};

// A bilevel page as an OFD package carries it: a 1-bit PNG of its pixels,
// made on whichever thread has the time (OfdBillWriter::bilevelImage).
struct OfdImage {
    int width = 0;
    int height = 0;
    double xdpi = 0;
    double ydpi = 0;
    QByteArray png;
};

// Writes a whole bill as one OFD package (GB/T 33190-2016): a ZIP holding
//   OFD.xml                          the entry: DocInfo, DocRoot
//   Doc_0/Document.xml               CommonData (MaxUnitID, PageArea,
//                                    DocumentRes) and the page list
//   Doc_0/DocumentRes.xml            one MultiMedia (Type="Image") a page
//   Doc_0/Pages/Page_k/Content.xml   the page's area and one ImageObject
//                                    filling it (k from 0)
//   Doc_0/Res/Image_k.jpg|png        the page's image
// Grey and colour pages carry the JPEG stream the PDF writer makes for them
// (the same bytes a PDF of the bill holds); bilevel pages are 1-bit PNG, a
// kind every OFD reader draws, where CCITT G4 is not. Page sizes are in
// millimetres, from each page's pixels and resolution. IDs count from 1 up
// across the package, each used once; MaxUnitID is the largest, so that an
// editor's next object takes MaxUnitID + 1.
//
// A page given with its words gets one TextObject a word over the image,
// on the word's box, filled with Alpha 0: found by a reader's search and
// copied as text, never seen. Their font is the searchable PDF's glyphless
// one, in Doc_0/Res/Font_0.ttf, declared in Doc_0/PublicRes.xml.
//
// The package is built in memory (a bill's compressed pages, as the PDF
// export holds two bills' worth of pages ahead) and written to the file in
// finish(): callers write into a temporary file and give it its name once
// finish() has returned.
class OfdBillWriter {
public:
    // Creates (or truncates) the file. Throws ImagingError(kImagWriteFailed)
    // with the system's reason.
    explicit OfdBillWriter(const QString& path, const OfdDocumentInfo& info = {});
    ~OfdBillWriter();
    OfdBillWriter(const OfdBillWriter&) = delete;
    OfdBillWriter& operator=(const OfdBillWriter&) = delete;

    // Adds a grey or colour page as the PDF writer made it (a DCT image),
    // or a bilevel page from its pixels (Format_Mono), with the words read
    // off it when there are any (boxes in pixels of a text->width x
    // text->height page). Throws ImagingError (kImagBadArgument) for a page
    // without resolution or of another kind.
    void add(const PdfImage& image, const PageText* text = nullptr);
    void add(const Page& bilevel, const PageText* text = nullptr) { add(bilevelImage(bilevel), text); }
    void add(const OfdImage& bilevel, const PageText* text = nullptr);
    // A bilevel page's image (Format_Mono), to add later. Throws
    // ImagingError (kImagBadArgument) for a page of another kind.
    static OfdImage bilevelImage(const Page& bilevel);
    // Writes the package and closes the file; at least one page must have
    // been added. Throws ImagingError.
    void finish();

    int pages() const { return int(pages_.size()); }

private:
    struct Entry {
        QString name;
        QByteArray data;
        bool compress = true;   // XML is deflated, images go as they are
    };
    struct PageIds {
        int page = 0;
        int resource = 0;
        double widthMm = 0;
        double heightMm = 0;
        QString image;          // its file in Res
    };

    void addPage(int width, int height, double xdpi, double ydpi, const QString& suffix, QByteArray image,
                 const PageText* text);
    int nextId() { return ++maxId_; }
    void writePackage();

    QString path_;
    OfdDocumentInfo info_;
    std::unique_ptr<SystemFile> file_;
    std::vector<Entry> entries_;
    std::vector<PageIds> pages_;
    int maxId_ = 0;
    int font_ = 0;              // the words' font, once a page has words
};

} // namespace billscan
