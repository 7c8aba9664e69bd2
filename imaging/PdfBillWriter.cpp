#include "PdfBillWriter.h"

#include "ImagingError.h"
#include "SystemFile.h"

namespace billscan {

namespace {

QByteArray xrefEntry(qint64 offset)
{
    // Exactly 20 bytes, as the format requires.
    return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
}

} // namespace

PdfBillWriter::PdfBillWriter(const QString& path) : path_(path), file_(std::make_unique<SystemFile>(path))
{
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ImagingError(kImagWriteFailed, path, file_->errorString());
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"); // binary marker for transfer tools
}

PdfBillWriter::~PdfBillWriter() = default;

void PdfBillWriter::put(const QByteArray& bytes)
{
    if (file_->write(bytes) != bytes.size())
        throw ImagingError(kImagWriteFailed, path_, file_->errorString());
    written_ += bytes.size();
}

void PdfBillWriter::add(const PdfImage& image)
{
    if (!(image.xdpi > 0) || !(image.ydpi > 0))
        throw ImagingError(kImagBadArgument, path_, QStringLiteral("page has no resolution"));
    const int imageNumber = 3 + int(pageOffsets_.size());
    const PdfPageObjects objects = pdfPageObjects(image, imageNumber);
    for (qint64 offset : objects.offsets)
        pageOffsets_.push_back(written_ + offset);
    put(objects.head);
    put(image.stream);
    put(objects.tail);
}

void PdfBillWriter::finish()
{
    if (pageOffsets_.empty())
        throw ImagingError(kImagNoImage, path_, QStringLiteral("a PDF needs at least one page"));
    const int count = pages();
    QByteArray out;
    out.reserve(256 + 12 * count + 20 * qsizetype(pageOffsets_.size()));
    const qint64 catalog = written_;
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const qint64 tree = written_ + out.size();
    out += "2 0 obj\n<< /Type /Pages /Kids [";
    for (int k = 0; k < count; ++k) {
        out += QByteArray::number(5 + 3 * k) + " 0 R";
        if (k + 1 < count)
            out += ' ';
    }
    out += "] /Count " + QByteArray::number(count) + " >>\nendobj\n";
    const qint64 xref = written_ + out.size();
    const int size = 3 + int(pageOffsets_.size());
    out += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
    out += xrefEntry(catalog);
    out += xrefEntry(tree);
    for (qint64 offset : pageOffsets_)
        out += xrefEntry(offset);
    out += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    put(out);
    file_->close();
}

} // namespace billscan
