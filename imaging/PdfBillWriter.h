#pragma once

#include "PageText.h"
#include "PdfDocumentOptions.h"
#include "PdfWriter.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace billscan {

class PdfTextLayer;
class SystemFile;

// Writes a whole bill as one PDF in one pass through one open file: the pages
// as they come, then the page tree, one xref table and the trailer. Only the
// page in hand is in memory (plus some thirty bytes of bookkeeping a page),
// and the image streams go to the file as they are, without a copy.
//
// Layout with the default options and no text: objects 3k+3, 3k+4, 3k+5
// are page k's image, content and Page (k from 0), then 1 Catalog and 2
// Pages after the last page, one classic xref table and the trailer; the
// bytes the export has always written. The first page with words brings
// the shared font's objects just before its own, and the font's ToUnicode
// map comes at the end, when every character is known. An archive-grade
// file (options.archive) ends with its output intent's profile, its XMP
// metadata and its Info dictionary before the catalog, and has a file ID.
// Written in place: callers write into a temporary file and give it its
// name once finish() has returned.
class PdfBillWriter {
public:
    // Creates (or truncates) the file. Throws ImagingError(kImagWriteFailed)
    // with the system's reason.
    explicit PdfBillWriter(const QString& path, const PdfDocumentOptions& options = {});
    ~PdfBillWriter();
    PdfBillWriter(const PdfBillWriter&) = delete;
    PdfBillWriter& operator=(const PdfBillWriter&) = delete;

    // Adds a page, with the words read off it as invisible text when there
    // are any (boxes in pixels of a text->width x text->height page). Throws
    // ImagingError: kImagBadArgument for a page without resolution,
    // kImagWriteFailed when the file cannot take it.
    void add(const PdfImage& image, const PageText* text = nullptr);
    // Writes the page tree and the xref table and closes the file; at least
    // one page must have been added. Throws ImagingError.
    void finish();

    int pages() const { return int(pages_.size()); }

private:
    int begin();     // the number of an object that starts here
    int reserve();   // the number of an object written later, with begin(number)
    void begin(int number);
    void putStream(int number, const QByteArray& keys, const QByteArray& data);
    void putFont();
    void put(const QByteArray& bytes);

    QString path_;
    PdfDocumentOptions options_;
    std::unique_ptr<SystemFile> file_;
    qint64 written_ = 0;
    std::vector<qint64> offsets_;   // of objects 3, 4, 5, ...
    std::vector<int> pages_;        // the Page objects, in order
    std::unique_ptr<PdfTextLayer> text_;
    int font_ = 0;                  // the Type0 font, once a page has words
    int toUnicode_ = 0;
};

} // namespace billscan
