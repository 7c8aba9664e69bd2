#include "BillWriter.h"

#include "TempFiles.h"
#include "JpegEncoder.h"
#include "TiffWriter.h"

namespace billscan {

namespace {

// What the image control saves with when nobody sets its factors.
constexpr int kDefaultJpegFactor = 24;

} // namespace

BillWriter::BillWriter(const QString& path) : file_(std::make_unique<PendingFile>(path)) {}

BillWriter::~BillWriter() = default;

void BillWriter::add(const Page& page)
{
    add(page, page.bitDepth() == 1 ? TiffCompression::Group4 : TiffCompression::Jpeg,
        jpegQualityFromFactor(kDefaultJpegFactor));
}

void BillWriter::add(const Page& page, TiffCompression compression, int jpegQuality)
{
    writeTiffPage(file_->path(), page, compression, jpegQuality, pages_ > 0);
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
