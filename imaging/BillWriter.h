#pragma once

#include "ImagingEnums.h"
#include "Page.h"

#include <QString>

#include <memory>
#include <vector>

namespace billscan {

class PendingFile;

// Writes a bill file page by page into one temporary file beside it, which
// takes the bill's name only on commit(): nobody ever sees the bill
// half-written, a bill left uncommitted leaves any earlier file as it was,
// and each page is written once (saving page by page through the image
// control copies the whole file so far for every page).
//
// Pages are coded as the scanner path stores them unless told otherwise:
// bilevel as G4 in one strip, grey and colour as JPEG at the control's
// default factor.
class BillWriter {
public:
    // Throws FileError when the temporary file cannot be made.
    explicit BillWriter(const QString& path);
    ~BillWriter();
    BillWriter(const BillWriter&) = delete;
    BillWriter& operator=(const BillWriter&) = delete;

    // Throws ImagingError.
    void add(const Page& page);
    void add(const Page& page, TiffCompression compression, int jpegQuality);
    // Flushes the file and gives it the bill's name. Throws FileError.
    void commit();

    int pages() const { return pages_; }

private:
    std::unique_ptr<PendingFile> file_;
    int pages_ = 0;
};

// A whole bill in one call, as above.
void writeBill(const QString& path, const std::vector<PagePtr>& pages);

} // namespace billscan
