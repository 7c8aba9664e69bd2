/*
 * Turns pages into PDF objects and puts them into a new file or, as an incremental update, at the
 * end of an existing one. save() runs write() on a temporary file, and both write() overloads meet
 * in writeImage() once image() has made the stream and its dictionary. pdfPageObjects() then
 * builds three objects with offsets relative to their start, which create() or append() shifts to
 * file positions and lists in an xref section. No state is kept between calls: append() learns
 * object numbers, page list and previous xref from readTail(). So the text create() and append()
 * put out must stay in the form readTail() parses.
 */
#include "PdfWriter.h"

#include "ImagingError.h"

#include "Files.h"
#include "JpegEncoder.h"
#include "JpegTranscode.h"
#include "PdfSyntax.h"
#include "SystemFile.h"
#include "TempFiles.h"
#include "TiffWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

namespace billscan {

namespace {

// Object number of the page tree. create(), append() and the pattern in readTail() also spell it
// out as a literal 2, so changing this constant alone would make them disagree.
constexpr int kPages = 2;

[[noreturn]] void fail(int code, const QString& path, const QString& what)
{
    throw ImagingError(code, path, what);
}

// Ends the append through an exception. readTail() calls it before append() has written a byte, so
// a refused file keeps its contents.
[[noreturn]] void notOurs(const QString& path, const QString& what)
{
    fail(kImagNotOurPdf, path,
         QStringLiteral("cannot append: not a PDF written by this program (%1)").arg(what));
}

// `previous` is the offset of the xref section before this one; a negative value leaves /Prev out,
// as for a file's first section. `xref` is where the section that this trailer closes begins. The
// text ends in the startxref, number, %%EOF sequence that readTail() looks for.
QByteArray trailer(int size, const QByteArray& root, qint64 previous, qint64 xref)
{
    QByteArray text = "trailer\n<< /Size " + QByteArray::number(size) + " /Root " + root;
    if (previous >= 0)
        text += " /Prev " + QByteArray::number(previous);
    text += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return text;
}

} // namespace

// What readTail() found out about the file as it stood before the update. append() takes its
// object numbers, /Kids, /Count, /Root and /Prev from here.
struct PdfWriter::Tail {
    qint64 xref = 0;      // offset of the last xref section
    int size = 0;         // trailer /Size: the next free object number
    QByteArray root;      // "1 0 R"
    QByteArray kids;      // contents of the current /Kids array
    // Pages in the file; readTail() makes sure it equals the number of references in kids.
    int count = 0;
    bool endsWithNewline = true;
};

PdfWriter::PdfWriter(PdfCompression compression, int jpegFactorOne, int jpegFactorTwo)
    : compression_(compression), factorOne_(jpegFactorOne), factorTwo_(jpegFactorTwo)
{
}

namespace {

QByteArray imageCommon(int width, int height)
{
    return "/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height "
        + QByteArray::number(height);
}

// The G4 code has black runs where the page is black; with BlackIs1 false the
// filter turns those into 0 samples, and 0 is what a mask paints.
QByteArray maskDictionary(int width, int height)
{
    // /Columns has to be given, because the fax filter otherwise assumes 1728 pixels a row and
    // would decode a page of another width wrongly. /K -1 selects pure two-dimensional coding,
    // which is what G4 is.
    return imageCommon(width, height)
        + " /ImageMask true /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns "
        + QByteArray::number(width) + " /Rows " + QByteArray::number(height) + " /BlackIs1 false >>";
}

QByteArray dctDictionary(int width, int height, bool colour)
{
    return imageCommon(width, height) + (colour ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray")
        + " /BitsPerComponent 8 /Filter /DCTDecode";
}

// A stream fit to stand for the stored page: its size and colour model.
std::function<bool(const JpegStreamInfo&)> streamMatches(const StoredPage& page)
{
    // The lambda holds a reference to the page, so it must not outlive it; the callers here use it
    // within a single call. Depth 24 asks for three components, every other depth for one, which
    // agrees with the colour space dctDictionary() is told to name.
    return [&page](const JpegStreamInfo& info) {
        return info.width == page.width && info.height == page.height
            && info.components == (page.bitDepth == 24 ? 3 : 1) && !info.adobeRgb;
    };
}

} // namespace

// The mask branch needs both a Format_Mono image and Group4. A Mono page under Jpeg compression
// goes through encodeJpeg() instead and is labelled DeviceGray, since only RGB888 counts as
// colour. Where g4Data is present it goes out in place of the pixels, so it has to describe the
// same image.
PdfImage PdfWriter::image(const Page& page) const
{
    PdfImage image{{}, {}, {}, page.width(), page.height(), page.xdpi, page.ydpi};
    if (page.image.format() == QImage::Format_Mono && compression_ == PdfCompression::Group4) {
        // A stencil mask painted in black on the white page, not a DeviceGray
        // image: both look the same, but a widespread raster renderer
        // stretches an image one device pixel wider and taller than its box
        // (a column and a row repeated mid-page at 1:1) while it places masks
        // exactly, so a render at the scan resolution gives back the scanned
        // pixels.
        image.stream = page.g4Data.isEmpty() ? encodeG4(page.image) : page.g4Data;
        image.dictionary = maskDictionary(image.width, image.height);
        // A mask has no colour of its own and takes the current fill colour, so black is set
        // before it is drawn.
        image.paint = "0 g\n";
        return image;
    }
    image.stream = encodeJpeg(page, factorOne_, factorTwo_);
    image.dictionary = dctDictionary(image.width, image.height, page.image.format() == QImage::Format_RGB888);
    return image;
}

PdfImage PdfWriter::image(const StoredPage& page) const
{
    PdfImage image{{}, {}, {}, page.width, page.height, page.xdpi, page.ydpi};
    if (page.coding == StoredPage::Coding::G4) {
        if (compression_ != PdfCompression::Group4)
            throw ImagingError(kImagBadArgument, "a stored G4 page goes into a PDF as G4 only");
        image.stream = page.data;
        image.dictionary = maskDictionary(image.width, image.height);
        image.paint = "0 g\n";
        return image;
    }
    // The page's own coefficients, brought to the export's tables: no
    // decoding, no colour conversion, no second generation of loss.
    image.stream = requantizeJpeg(page.data, factorOne_, factorTwo_, streamMatches(page));
    // The same depth test as in streamMatches(), so the colour space named here fits the component
    // count just checked in the stream.
    image.dictionary = dctDictionary(image.width, image.height, page.bitDepth == 24);
    return image;
}

PdfImage PdfWriter::image(const StoredPage& page, const QByteArray& prepared) const
{
    if (page.coding != StoredPage::Coding::Jpeg)
        throw ImagingError(kImagBadArgument, "only a JPEG page is prepared ahead");
    // Exactly the writer's tables, not merely as coarse: a stream made for
    // coarser ones would go into the file other than image(page) makes it.
    // A page coarse enough as stored goes as stored, and is not prepared.
    if (!jpegHasQuantTables(prepared, factorOne_, factorTwo_, streamMatches(page)))
        throw ImagingError(kImagCorrupt, "the prepared stream has other tables than the export's");
    PdfImage image{{}, prepared, {}, page.width, page.height, page.xdpi, page.ydpi};
    image.dictionary = dctDictionary(image.width, image.height, page.bitDepth == 24);
    return image;
}

PdfPageObjects pdfPageObjects(const PdfImage& image, int imageNumber, const PdfPageOptions& options)
{
    // Pixels to points, 72 to the inch: 1700 pixels at 200 dpi give 612 points. Both resolutions
    // must be above zero, which writeImage() checks before it gets here.
    const QByteArray widthPt = pdfReal(image.width * 72.0 / image.xdpi);
    const QByteArray heightPt = pdfReal(image.height * 72.0 / image.ydpi);
    // The matrix stretches the unit square in which an image is drawn to the whole page. The text
    // operators follow the Q, so they work in plain points and with neither the scaling nor the
    // fill colour of the image.
    QByteArray content =
        "q\n" + image.paint + widthPt + " 0 0 " + heightPt + " 0 0 cm\n/Im0 Do\nQ\n" + options.textOperators;
    QByteArray contentKeys;
    QByteArray contentEnd;
    QByteArray resources = "/XObject << /Im0 " + QByteArray::number(imageNumber) + " 0 R >>";
    if (!options.textOperators.isEmpty())
        resources += " /Font << " + options.fontResource + ' ' + QByteArray::number(options.fontNumber) + " 0 R >>";
    // Deflated data can end in any byte, so endstream gets a line break before it. That break
    // stays outside content and hence outside /Length, which counts the compressed bytes alone.
    if (options.deflate) {
        content = pdfFlate(content);
        contentKeys = " /Filter /FlateDecode";
        contentEnd = "\n";
    }
    const auto ref = [](int number) { return QByteArray::number(number) + " 0 R"; };

    PdfPageObjects objects;
    objects.head = QByteArray::number(imageNumber) + " 0 obj\n<< " + image.dictionary + " /Length "
        + QByteArray::number(image.stream.size()) + " >>\nstream\n";
    // The image stream lies between head and tail without being copied into either, so offsets in
    // the tail start from the length of both. offsets[0] stays 0 because head opens with the image
    // object.
    const qint64 afterStream = objects.head.size() + image.stream.size();
    QByteArray& tail = objects.tail;
    tail = "\nendstream\nendobj\n";
    // Taken before the content object is added, while the tail holds just the 18 bytes that close
    // the image: with a head of 200 bytes and a stream of 1000, the content object begins at 1218.
    objects.offsets[1] = afterStream + tail.size();
    tail += QByteArray::number(imageNumber + 1) + " 0 obj\n<< /Length " + QByteArray::number(content.size())
        + contentKeys + " >>\nstream\n" + content + contentEnd + "endstream\nendobj\n";
    objects.offsets[2] = afterStream + tail.size();
    tail += QByteArray::number(imageNumber + 2) + " 0 obj\n<< /Type /Page /Parent " + ref(kPages)
        + " /MediaBox [0 0 " + widthPt + " " + heightPt + "] /Resources << " + resources + " >> /Contents "
        + ref(imageNumber + 1) + " >>\nendobj\n";
    return objects;
}

// `base` is the file position at which the image object will land. The offsets are added in the
// order image, content, page, which is the order of their numbers and so the order an xref
// subsection needs.
QByteArray PdfWriter::pageObjects(const PdfImage& image, int imageNumber, qint64 base, QList<qint64>& offsets)
{
    const PdfPageObjects objects = pdfPageObjects(image, imageNumber);
    for (qint64 offset : objects.offsets)
        offsets.append(base + offset);
    return objects.head + image.stream + objects.tail;
}

void PdfWriter::write(const QString& path, const Page& page, bool append) const
{
    if (page.image.isNull())
        throw ImagingError(kImagNoImage, "no image to write");
    writeImage(path, image(page), append);
}

void PdfWriter::write(const QString& path, const StoredPage& page, bool append) const
{
    writeImage(path, image(page), append);
}

namespace {

// write(file, extend) into a temporary file beside path, which with append
// starts as the file at path.
template <typename Write>
void saveThroughTemp(const QString& path, bool append, Write&& write)
{
    // With append but no file at path this is false, and write() starts a new file. It is settled
    // on path before the temporary file comes into play, and write() gets this value in place of
    // append.
    const bool extend = append && QFileInfo::exists(path);
    WriteThroughTemp(path, [&](const QString& file) {
        // A temporary name is written in place: it holds the file already.
        if (extend && file != path)
            CopyFileContents(path, file);
        write(file, extend);
    });
}

} // namespace

void PdfWriter::save(const QString& path, const Page& page, bool append) const
{
    saveThroughTemp(path, append, [&](const QString& file, bool extend) { write(file, page, extend); });
}

void PdfWriter::save(const QString& path, const StoredPage& page, bool append) const
{
    saveThroughTemp(path, append, [&](const QString& file, bool extend) { write(file, page, extend); });
}

void PdfWriter::writeImage(const QString& path, const PdfImage& image, bool append) const
{
    // Written as a negated comparison so that a NaN resolution is refused along with zero and
    // negative ones.
    if (!(image.xdpi > 0) || !(image.ydpi > 0))
        fail(kImagBadArgument, path, QStringLiteral("page has no resolution"));
    // The parameter `append` hides the member function of that name, hence the explicit this-> in
    // the call.
    if (append && QFileInfo::exists(path))
        this->append(path, image);
    else
        create(path, image);
}

void PdfWriter::create(const QString& path, const PdfImage& image) const
{
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"; // binary marker for transfer tools
    // Each offset is taken just before its object is added. The header is 15 bytes long, so the
    // Catalog starts at 15, the page tree at 64 and the image at 121.
    QList<qint64> offsets; // of objects 1..5
    offsets.append(out.size());
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets.append(out.size());
    // The Page is object 5 because its number is the image's plus two, and the image is object 3.
    // readTail() expects these keys in this order.
    out += "2 0 obj\n<< /Type /Pages /Kids [5 0 R] /Count 1 >>\nendobj\n";
    out += pageObjects(image, 3, out.size(), offsets);
    const qint64 xref = out.size();
    // Six entries for objects 0 to 5; entry 0 is the head of the free list, which a PDF's first
    // xref table must have.
    out += "xref\n0 6\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        out += pdfXrefEntry(offset);
    out += trailer(6, "1 0 R", -1, xref);

    SystemFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(kImagWriteFailed, path, file.errorString());
    if (file.write(out) != out.size())
        fail(kImagWriteFailed, path, file.errorString());
}

// Follows the chain from the file's end: startxref, xref section, trailer, object 2. Each step is
// checked before the next relies on it. The file position is left wherever the last read ended, so
// the caller has to seek before writing.
PdfWriter::Tail PdfWriter::readTail(QIODevice& file, const QString& path)
{
    const qint64 size = file.size();
    if (size < 64 || !file.seek(0) || !file.read(5).startsWith("%PDF-"))
        notOurs(path, QStringLiteral("no PDF header"));

    const qint64 tailLength = std::min<qint64>(size, 1024);
    file.seek(size - tailLength);
    const QByteArray end = file.read(tailLength);
    // Anchored at the end of the file, so the startxref of an earlier update within the same 1024
    // bytes is passed over.
    static const QRegularExpression startxref(QStringLiteral("startxref\\s+(\\d+)\\s+%%EOF\\s*$"));
    const QRegularExpressionMatch endMatch = startxref.match(QString::fromLatin1(end));
    if (!endMatch.hasMatch())
        notOurs(path, QStringLiteral("no startxref at the end"));
    Tail tail;
    tail.endsWithNewline = end.endsWith('\n') || end.endsWith('\r');
    tail.xref = endMatch.captured(1).toLongLong();
    // A number too large for qint64 is converted to 0 and so refused here as well.
    if (tail.xref <= 0 || tail.xref >= size)
        notOurs(path, QStringLiteral("startxref out of range"));

    // Our xref sections are a handful of entries followed by the trailer.
    file.seek(tail.xref);
    const QString section = QString::fromLatin1(file.read(std::min<qint64>(size - tail.xref, 8192)));
    const qsizetype trailerAt = section.indexOf(QLatin1String("trailer"));
    if (!section.startsWith(QLatin1String("xref")) || trailerAt < 0)
        notOurs(path, QStringLiteral("no classic xref table"));
    const QStringList tokens =
        section.mid(4, trailerAt - 4).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    qint64 pagesOffset = -1;
    // A subsection is a first number and a count, then three tokens per entry. After one append to
    // a one-page file the tokens open with 2 1, the entry of object 2, then 6 3 and nine more: i
    // goes from 0 to 5 to 16 and the loop ends.
    for (qsizetype i = 0; i + 1 < tokens.size();) {
        bool okFirst = false, okCount = false;
        const int first = tokens[i].toInt(&okFirst);
        const int count = tokens[i + 1].toInt(&okCount);
        i += 2;
        // This bound is what makes the tokens[i + 2] below valid for each entry; widening count
        // first keeps the product from overflowing an int.
        if (!okFirst || !okCount || count < 0 || i + 3 * qsizetype(count) > tokens.size())
            notOurs(path, QStringLiteral("damaged xref table"));
        for (int k = 0; k < count; ++k, i += 3) {
            if (first + k == kPages && tokens[i + 2] == QLatin1String("n"))
                pagesOffset = tokens[i].toLongLong();
        }
    }

    const QString trailerText = section.mid(trailerAt);
    static const QRegularExpression sizeKey(QStringLiteral("/Size\\s+(\\d+)"));
    static const QRegularExpression rootKey(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)"));
    const QRegularExpressionMatch sizeMatch = sizeKey.match(trailerText);
    const QRegularExpressionMatch rootMatch = rootKey.match(trailerText);
    // An encrypted file is refused because append() writes its own objects unencrypted.
    if (!sizeMatch.hasMatch() || !rootMatch.hasMatch() || trailerText.contains(QLatin1String("/Encrypt")))
        notOurs(path, QStringLiteral("unexpected trailer"));
    tail.size = sizeMatch.captured(1).toInt();
    tail.root = rootMatch.captured(1).toLatin1();
    // /Prev is not followed, so a last section without object 2 leaves pagesOffset at -1 and ends
    // here. A /Size too large for an int reads as 0 and is refused too.
    if (tail.size <= kPages || pagesOffset <= 0 || pagesOffset >= size)
        notOurs(path, QStringLiteral("page tree not in the last update"));

    // Object 2: /Kids grows by about ten bytes a page.
    file.seek(pagesOffset);
    // At about ten bytes a page, the limit of 16 MiB leaves room for over a million and a half
    // pages.
    const QString pages = QString::fromLatin1(file.read(std::min<qint64>(size - pagesOffset, 16 << 20)));
    const qsizetype endobj = pages.indexOf(QLatin1String("endobj"));
    static const QRegularExpression pagesObject(QStringLiteral(
        "^2\\s+0\\s+obj\\s*<<\\s*/Type\\s*/Pages\\s*/Kids\\s*\\[([\\d\\sR]*)\\]\\s*/Count\\s+(\\d+)\\s*>>"));
    // The pattern starts with ^, so the xref offset must point exactly at the object. Without an
    // endobj, left(-1) gives the whole text and the pattern may still match, which is why endobj
    // is tested separately.
    const QRegularExpressionMatch pagesMatch = pagesObject.match(pages.left(endobj));
    if (endobj < 0 || !pagesMatch.hasMatch())
        notOurs(path, QStringLiteral("unexpected page tree"));
    // Collapsing whitespace turns a line break before an R into a space, without which the count
    // of " R" below would miss that reference.
    tail.kids = pagesMatch.captured(1).simplified().toLatin1();
    tail.count = pagesMatch.captured(2).toInt();
    if (tail.count < 1 || tail.kids.count(" R") != tail.count)
        notOurs(path, QStringLiteral("page count does not match the page tree"));
    return tail;
}

void PdfWriter::append(const QString& path, const PdfImage& image) const
{
    SystemFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        fail(kImagWriteFailed, path, file.errorString());
    const Tail tail = readTail(file, path);

    const qint64 end = file.size();
    // The update must start on a line of its own.
    const QByteArray separator = tail.endsWithNewline ? QByteArray() : QByteArray("\n");
    // The added line break shifts the new objects: a file of 5000 bytes without a final newline
    // has its image object at 5001.
    const qint64 base = end + separator.size();
    // The old /Size is the first unused number. After a one-page file it is 6, so image, content
    // and page become 6, 7 and 8, and the new /Size is 9.
    const int imageNumber = tail.size;
    QList<qint64> offsets; // of the image, content and page objects
    QByteArray out = separator + pageObjects(image, imageNumber, base, offsets);
    const int pageNumber = imageNumber + 2;
    // Counted from `end`, not `base`, because out already includes the separator.
    const qint64 pagesOffset = end + out.size();
    // Reusing number 2 makes this version replace the older one for readers, which take the newest
    // xref entry, and the Catalog need not change.
    out += "2 0 obj\n<< /Type /Pages /Kids [" + tail.kids + " " + QByteArray::number(pageNumber)
        + " 0 R] /Count " + QByteArray::number(tail.count + 1) + " >>\nendobj\n";
    const qint64 xref = end + out.size();
    // Two subsections, since object 2 and the three new objects are not numbered consecutively.
    out += "xref\n2 1\n" + pdfXrefEntry(pagesOffset) + QByteArray::number(imageNumber) + " 3\n";
    for (qint64 offset : offsets)
        out += pdfXrefEntry(offset);
    out += trailer(imageNumber + 3, tail.root, tail.xref, xref);

    // readTail() has moved the file position, so the seek is needed; without it the update would
    // overwrite existing bytes. The new data goes out in one write after the old end, and a short
    // write counts as failure.
    if (!file.seek(end) || file.write(out) != out.size())
        fail(kImagWriteFailed, path, QStringLiteral("cannot append the page: %1").arg(file.errorString()));
}

} // namespace billscan
