/*
 * Streams a PDF front to back and notes where each object starts, so that the xref table at the
 * end can point to it. offsets_ is also the number allocator: slot i belongs to object i + 3, and
 * appending a slot takes the next number. This holds only while put() is the sole way to the file,
 * as written_ is the position used for the offsets. The constructor writes the header, add() runs
 * once per page, and finish() completes what was reserved, writes the closing tables and closes
 * the file.
 */
#include "PdfBillWriter.h"

#include "GlyphlessFont.h"
#include "ImagingError.h"
#include "PdfMetadata.h"
#include "PdfSyntax.h"
#include "PdfTextLayer.h"
#include "SrgbProfile.h"
#include "SystemFile.h"

#include <QCryptographicHash>

namespace billscan {

namespace {

constexpr int kFirstObject = 3;   // 1 and 2 are the catalog and the page tree

QByteArray ref(int number)
{
    return QByteArray::number(number) + " 0 R";
}

// Every CID to glyph 1, the one the glyphless font draws (nothing) with.
const QByteArray& cidToGidMap()
{
    // Two bytes per CID, high byte first: setting the odd bytes to 1 makes each of the 65536
    // entries 0x0001. Built and compressed on first use, then kept.
    static const QByteArray map = [] {
        QByteArray gids(2 * 65536, '\0');
        for (qsizetype i = 1; i < gids.size(); i += 2)
            gids[i] = 1;
        return pdfFlate(gids);
    }();
    return map;
}

} // namespace

PdfBillWriter::PdfBillWriter(const QString& path, const PdfDocumentOptions& options)
    : path_(path), options_(options), file_(std::make_unique<SystemFile>(path))
{
    // Fixed once here, because finish() uses the date for the XMP packet, the Info dictionary and
    // the file ID, which must agree.
    if (!options_.created.isValid())
        options_.created = QDateTime::currentDateTime();
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ImagingError(kImagWriteFailed, path, file_->errorString());
    // The second line marks the file as binary for transfer tools.
    put(options_.archive ? "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

PdfBillWriter::~PdfBillWriter() = default;

void PdfBillWriter::put(const QByteArray& bytes)
{
    if (file_->write(bytes) != bytes.size())
        throw ImagingError(kImagWriteFailed, path_, file_->errorString());
    written_ += bytes.size();
}

// Call it before the object's first byte is put, since it records the current position. The first
// call returns 3 + 1 - 1 = 3.
int PdfBillWriter::begin()
{
    offsets_.push_back(written_);
    return kFirstObject + int(offsets_.size()) - 1;
}

// The -1 only holds the slot: begin(number) must replace it before finish() writes the xref table
// from offsets_.
int PdfBillWriter::reserve()
{
    offsets_.push_back(-1);
    return kFirstObject + int(offsets_.size()) - 1;
}

void PdfBillWriter::begin(int number)
{
    offsets_[size_t(number - kFirstObject)] = written_;
}

void PdfBillWriter::putStream(int number, const QByteArray& keys, const QByteArray& data)
{
    put(QByteArray::number(number) + " 0 obj\n<< " + keys + (keys.isEmpty() ? "" : " ") + "/Length "
        + QByteArray::number(data.size()) + " >>\nstream\n");
    put(data);
    put("\nendstream\nendobj\n");
}

// Takes six numbers in a row from font_: Type0 font, CIDFont, descriptor, font program,
// CID-to-glyph map and the reserved ToUnicode map. The references are worked out as font_ + n
// before those objects exist, so the order of the begin() and reserve() calls must match them.
void PdfBillWriter::putFont()
{
    const QByteArray name = QByteArray("/") + kGlyphlessName;
    const QByteArray program = glyphlessTrueType();
    font_ = begin();
    toUnicode_ = font_ + 5;
    put(QByteArray::number(font_) + " 0 obj\n<< /Type /Font /Subtype /Type0 /BaseFont " + name
        + " /Encoding /Identity-H /DescendantFonts [" + ref(font_ + 1) + "] /ToUnicode " + ref(toUnicode_)
        + " >>\nendobj\n");
    put(QByteArray::number(begin()) + " 0 obj\n<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name
        + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor "
        + ref(font_ + 2) + " /DW " + QByteArray::number(kGlyphlessAdvance) + " /CIDToGIDMap " + ref(font_ + 4)
        + " >>\nendobj\n");
    put(QByteArray::number(begin()) + " 0 obj\n<< /Type /FontDescriptor /FontName " + name
        + " /Flags 4 /FontBBox [0 " + QByteArray::number(kGlyphlessDescent) + ' '
        + QByteArray::number(kGlyphlessAdvance) + ' ' + QByteArray::number(kGlyphlessAscent)
        + "] /ItalicAngle 0 /Ascent " + QByteArray::number(kGlyphlessAscent) + " /Descent "
        + QByteArray::number(kGlyphlessDescent) + " /CapHeight " + QByteArray::number(kGlyphlessAscent)
        + " /StemV 80 /FontFile2 " + ref(font_ + 3) + " >>\nendobj\n");
    putStream(begin(), "/Length1 " + QByteArray::number(program.size()) + " /Filter /FlateDecode", pdfFlate(program));
    putStream(begin(), "/Filter /FlateDecode", cidToGidMap());
    reserve();
}

void PdfBillWriter::add(const PdfImage& image, const PageText* text)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(image.xdpi > 0) || !(image.ydpi > 0))
        throw ImagingError(kImagBadArgument, path_, QStringLiteral("page has no resolution"));
    PdfPageOptions page;
    page.deflate = options_.archive;
    if (text && !text->empty()) {
        if (!text_)
            text_ = std::make_unique<PdfTextLayer>();
        page.textOperators = text_->operators(image, *text);
    }
    if (!page.textOperators.isEmpty()) {
        if (!font_)
            putFont();
        page.fontResource = PdfTextLayer::kFontResource;
        page.fontNumber = font_;
        page.deflate = true;
    }
    // Read only after putFont() has taken its numbers: if the very first page has text, its image
    // is object 9 (3 + 6), otherwise 3.
    const int imageNumber = kFirstObject + int(offsets_.size());
    const PdfPageObjects objects = pdfPageObjects(image, imageNumber, page);
    // The offsets count from the start of head, so they are made absolute before the puts below
    // move written_.
    for (qint64 offset : objects.offsets)
        offsets_.push_back(written_ + offset);
    pages_.push_back(imageNumber + 2);
    put(objects.head);
    put(image.stream);
    put(objects.tail);
}

void PdfBillWriter::finish()
{
    if (pages_.empty())
        throw ImagingError(kImagNoImage, path_, QStringLiteral("a PDF needs at least one page"));
    // Left until now because any add() may bring new characters into text_.
    if (toUnicode_) {
        begin(toUnicode_);
        putStream(toUnicode_, "/Filter /FlateDecode", pdfFlate(text_->toUnicode()));
    }
    QByteArray catalogKeys;
    QByteArray trailerKeys;
    if (options_.archive) {
        const int profile = begin();
        putStream(profile, "/N 3 /Alternate /DeviceRGB /Filter /FlateDecode", pdfFlate(srgbProfile()));
        // Uncompressed, so that tools that know nothing of PDF find it.
        const int metadata = begin();
        putStream(metadata, "/Type /Metadata /Subtype /XML", pdfXmpPacket(options_));
        const int info = begin();
        put(QByteArray::number(info) + " 0 obj\n" + pdfInfoDictionary(options_) + "\nendobj\n");
        catalogKeys = " /Metadata " + ref(metadata)
            + " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1)"
              " /Info (sRGB IEC61966-2.1) /DestOutputProfile "
            + ref(profile) + " >>]";
        // Title, date and the bytes written so far feed the hash. Both entries of the /ID array
        // are the same, as fits a file that has not been updated since.
        QCryptographicHash id(QCryptographicHash::Md5);
        id.addData(options_.title.toUtf8());
        id.addData(pdfDate(options_.created));
        id.addData(QByteArray::number(written_));
        const QByteArray hex = '<' + id.result().toHex().toUpper() + '>';
        trailerKeys = " /Info " + ref(info) + " /ID [" + hex + hex + ']';
    }

    const int count = pages();
    QByteArray out;
    out.reserve(512 + 12 * count + 20 * qsizetype(offsets_.size()));
    // Catalog, page tree and xref table are gathered in out before being written, so their
    // positions are written_ plus what out already holds.
    const qint64 catalog = written_;
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R" + catalogKeys + " >>\nendobj\n";
    const qint64 tree = written_ + out.size();
    out += "2 0 obj\n<< /Type /Pages /Kids [";
    for (int k = 0; k < count; ++k) {
        out += ref(pages_[size_t(k)]);
        if (k + 1 < count)
            out += ' ';
    }
    out += "] /Count " + QByteArray::number(count) + " >>\nendobj\n";
    const qint64 xref = written_ + out.size();
    // Counts object 0 as well: one page without text or archive data gives 3 + 3 = 6, for objects
    // 0 to 5.
    const int size = kFirstObject + int(offsets_.size());
    out += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
    out += pdfXrefEntry(catalog);
    out += pdfXrefEntry(tree);
    for (qint64 offset : offsets_)
        out += pdfXrefEntry(offset);
    out += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R" + trailerKeys + " >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    put(out);
    file_->close();
}

} // namespace billscan
