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
// and each page is written once.
//
// Pages are coded as the scanner path stores them unless told otherwise:
// bilevel as G4 in one strip, grey and colour as JPEG at factor 24
// (jpegQualityFromFactor).
class BillWriter {
public:
    // How the file begins: with no page (a new bill, or one written anew),
    // or as the bill at path is, byte for byte, so that the pages added
    // follow its own (a back page added to a bill).
    enum class Start { Empty, WithBill };
    // Throws Failure when the temporary file cannot be made or, with
    // WithBill, the bill cannot be copied into it.
    explicit BillWriter(const QString& path, Start start = Start::Empty);
    ~BillWriter();
    BillWriter(const BillWriter&) = delete;
    BillWriter& operator=(const BillWriter&) = delete;

    // Throws ImagingError.
    void add(const Page& page);
    void add(const Page& page, TiffCompression compression, int jpegQuality);
    // Flushes the file and gives it the bill's name. Throws Failure.
    void commit();

    // The pages added (those the bill had before not counted).
    int pages() const { return pages_; }

private:
    std::unique_ptr<PendingFile> file_;
    bool withBill_ = false;
    int pages_ = 0;
};

// A whole bill in one call, as above.
void writeBill(const QString& path, const std::vector<PagePtr>& pages);

} // namespace billscan
