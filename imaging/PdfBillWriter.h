#pragma once

#include "PdfWriter.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace billscan {

class SystemFile;

// Writes a whole bill as one PDF in one pass through one open file: the pages
// as they come, then the page tree, one xref table and the trailer. Only the
// page in hand is in memory (plus eight bytes of bookkeeping a page), and the
// image streams go to the file as they are, without a copy.
//
// Layout: objects 3k+3, 3k+4, 3k+5 are page k's image, content and Page
// (k from 0), then 1 Catalog and 2 Pages after the last page, one classic
// xref table and the trailer. Written in place: callers write into a
// temporary file and give it its name once finish() has returned.
class PdfBillWriter {
public:
    // Creates (or truncates) the file. Throws ImagingError(kImagWriteFailed)
    // with the system's reason.
    explicit PdfBillWriter(const QString& path);
    ~PdfBillWriter();
    PdfBillWriter(const PdfBillWriter&) = delete;
    PdfBillWriter& operator=(const PdfBillWriter&) = delete;

    // Throws ImagingError: kImagBadArgument for a page without resolution,
    // kImagWriteFailed when the file cannot take it.
    void add(const PdfImage& image);
    // Writes the page tree and the xref table and closes the file; at least
    // one page must have been added. Throws ImagingError.
    void finish();

    int pages() const { return int(pageOffsets_.size() / 3); }

private:
    void put(const QByteArray& bytes);

    QString path_;
    std::unique_ptr<SystemFile> file_;
    qint64 written_ = 0;
    std::vector<qint64> pageOffsets_;   // of objects 3, 4, 5, 6, ...
};

} // namespace billscan
