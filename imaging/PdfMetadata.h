#pragma once

#include "PdfDocumentOptions.h"

#include <QByteArray>

namespace billscan {

// The two descriptions of an archive-grade PDF, which must say the same:
// the XMP packet of the catalog's /Metadata stream (PDF/A-2b identification,
// title, dates, the programs) and the trailer's Info dictionary. Dates are
// options.created, to the second, in its own offset from UTC.
QByteArray pdfXmpPacket(const PdfDocumentOptions& options);
QByteArray pdfInfoDictionary(const PdfDocumentOptions& options);

} // namespace billscan
