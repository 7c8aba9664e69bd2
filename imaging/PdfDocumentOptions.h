#pragma once

#include <QDateTime>
#include <QString>

namespace billscan {

// What a PDF says about itself. The default is a plain page-image PDF with
// no metadata, the bytes the export has always written. With archive on,
// the file is made to last: PDF/A-2b, with XMP metadata and an Info
// dictionary that agree, the sRGB profile as output intent and a file ID.
struct PdfDocumentOptions {
    bool archive = false;
    QString title;            // the bill number, usually; none when empty
    QDateTime created;        // invalid: when the writer starts
    QString creator = QStringLiteral("billscan");   // the program that made the pages
    QString producer = QStringLiteral("billscan");  // the program that wrote the PDF
};

} // namespace billscan
