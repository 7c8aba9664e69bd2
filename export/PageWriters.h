#pragma once

#include "Failure.h"
#include "OfdBillWriter.h"
#include "PdfDocumentOptions.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace billscan {

// Converts page 1 of a bill file into a JPEG reduced to 60 % (medium
// compression) or 50 %.
Outcome SaveToJPG2(const QString& sFilePath, const QString& sSaveFilePath, bool mediumCompression);

// Pages of a TIFF file; 1 after a failure (logged), with *outcome failed so
// that a writer can tell a one-page bill from a bill it cannot count.
std::int16_t TifPagesCount(const QString& sFilePath, Outcome* outcome = nullptr);

// Whether every page of a bill decodes, before the bill is copied out of the
// batch as it is (the TIF export): the failure, logged, names the page.
Outcome CheckBillWhole(const QString& sSourceImage);

// One page of a bill into a PDF: the first page creates the file, later ones
// are appended.
Outcome SavePDF(const QString& sSourceImage, const QString& sTagImage, std::int16_t PageNum, const bool& bSaveMultiPage);

// Both JPEG factors of grey and colour pages in a PDF.
inline constexpr int kPdfJpegFactor = 40;

// A whole bill into one PDF. The PDF is built under a temporary name in the
// target folder and takes its name only when every page is written and
// flushed, so a failure leaves no partial file and keeps an earlier one.
Outcome SaveToPDF(const QString& sSourceImage, const QString& sTagImage);

class PdfPagesAhead;

// The same for bill `bill` of an export whose pages are prepared ahead;
// failures are logged and given as the bill's own. The PDF says of itself
// what document says (by default a plain page-image PDF), and pages that
// come with their words get them as invisible text. waiting(page) is called
// about ten times a second while a page is not ready yet (its words being
// read).
Outcome SaveToPDF(PdfPagesAhead& ahead, int bill, const QString& sSourceImage, const QString& sTagImage,
                  const PdfDocumentOptions& document = {}, const std::function<void(int page)>& waiting = {});

class PendingFile;

// As that SaveToPDF, but the complete PDF is left under its temporary name in
// *pdf: pdf->commit() flushes it and gives it its name. A failure is logged
// and leaves *pdf empty, with no file behind.
Outcome WritePDF(PdfPagesAhead& ahead, int bill, const QString& sSourceImage, const QString& sTagImage,
                 std::unique_ptr<PendingFile>* pdf, const PdfDocumentOptions& document = {},
                 const std::function<void(int page)>& waiting = {});

// A whole bill into one OFD package, the same way: the complete file is left
// under its temporary name in *ofd, for ofd->commit(). ahead must be made for
// an OFD (PdfPagesAhead::Target::Ofd), so that bilevel pages bring their
// pixels.
Outcome WriteOFD(PdfPagesAhead& ahead, int bill, const QString& sSourceImage, const QString& sTagImage,
                 std::unique_ptr<PendingFile>* ofd, const OfdDocumentInfo& document,
                 const std::function<void(int page)>& waiting = {});

// Rounds half to even, as the page scaling of the JPEG export does.
int RoundHalfEven(double value);

} // namespace billscan
