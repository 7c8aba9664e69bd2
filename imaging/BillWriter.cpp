#include "BillWriter.h"

#include "Files.h"
#include "JpegEncoder.h"
#include "TempFiles.h"
#include "TiffWriter.h"

namespace billscan {

namespace {

// The factor of the scanner path's grey and colour pages.
constexpr int kDefaultJpegFactor = 24;

} // namespace

BillWriter::BillWriter(const QString& path, Start start)
    : file_(std::make_unique<PendingFile>(path)), withBill_(start == Start::WithBill)
{
    // A bill written in place (a temporary name) holds its pages already.
    if (withBill_ && file_->path() != path)
        CopyFileContents(path, file_->path());
}

// Defined here because unique_ptr needs the complete PendingFile to delete it.
BillWriter::~BillWriter() = default;

void BillWriter::add(const Page& page)
{
    add(page, page.bitDepth() == 1 ? TiffCompression::Group4 : TiffCompression::Jpeg,
        jpegQualityFromFactor(kDefaultJpegFactor));
}

void BillWriter::add(const Page& page, TiffCompression compression, int jpegQuality)
{
    writeTiffPage(file_->path(), page, compression, jpegQuality, withBill_ || pages_ > 0);
    ++pages_;
}

void BillWriter::commit()
{
    file_->commit();
}

void writeBill(const QString& path, const std::vector<PagePtr>& pages)
{
    BillWriter writer(path);
    for (const PagePtr& page : pages)
        writer.add(*page);
    writer.commit();
}

} // namespace billscan
