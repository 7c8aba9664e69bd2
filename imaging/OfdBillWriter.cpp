/*
 * Turns scanned pages, already compressed or encoded here as PNG, into an OFD package. Each add()
 * ends in addPage(), which hands out the IDs, writes the page's XML and queues that and the image
 * in entries_, while pages_ keeps what the shared parts need later. finish() builds those shared
 * parts from pages_, puts them ahead of the queued entries and calls writePackage(), which zips
 * everything in memory and copies the result to the file. The file is created by the constructor
 * but stays empty until finish(), so finish() comes once, after the last page.
 */
#include "OfdBillWriter.h"

#include "GlyphlessFont.h"
#include "ImagingError.h"
#include "SystemFile.h"

#include <QBuffer>
#include <QImageWriter>
#include <QUuid>
#include <QXmlStreamWriter>

#include <zip.h>

#include <cmath>

namespace billscan {

namespace {

// Part declares the ofd prefix for this string and then names every element by the same string.
// With a different one the XML writer would make up a prefix of its own.
const QString kNamespace = QStringLiteral("http://www.ofdspec.org/2016");

// Millimetres with as many decimals as a reader can place (a micrometre),
// trailing zeros dropped.
QString millimetres(double mm)
{
    // Three decimals guarantee a decimal point, which stops the loop below before it reaches the
    // zeros of the whole number: 100.000 becomes "100." and then "100", 210.058 stays as it is,
    // and 0 gives "0".
    QString text = QString::number(mm, 'f', 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// An OFD box is "x y width height"; this one starts at the origin, so it suits whole pages only. A
// word's box has an offset and is put together in addPage().
QString box(double width, double height)
{
    return QStringLiteral("0 0 ") + millimetres(width) + u' ' + millimetres(height);
}

// One XML part of the package: the declaration, then elements of the OFD
// namespace, written as ofd:Name.
class Part {
public:
    explicit Part(const QString& root) : xml_(&bytes_)
    {
        xml_.setAutoFormatting(true);
        xml_.writeStartDocument();
        // The declaration is held back until the next start element, so it has to come before the
        // root for the root to carry it.
        xml_.writeNamespace(kNamespace, QStringLiteral("ofd"));
        xml_.writeStartElement(kNamespace, root);
    }
    QXmlStreamWriter& xml() { return xml_; }
    void start(const QString& name) { xml_.writeStartElement(kNamespace, name); }
    void end() { xml_.writeEndElement(); }
    // Writes a whole element in one go, so it cannot be given attributes. An element that needs
    // both is made with start(), attribute() and xml().writeCharacters().
    void text(const QString& name, const QString& value) { xml_.writeTextElement(kNamespace, name, value); }
    // Belongs directly after start() or another attribute(): once text or a child element is
    // written, the start tag is closed.
    void attribute(const QString& name, const QString& value) { xml_.writeAttribute(name, value); }
    // Closes whatever is still open, which is why callers leave the root element, and sometimes
    // more, without an end().
    QByteArray finish()
    {
        xml_.writeEndDocument();
        return bytes_;
    }

private:
    // Declared before xml_, which is given its address on construction and writes into it, so the
    // bytes must be built first and destroyed last.
    QByteArray bytes_;
    QXmlStreamWriter xml_;
};

// Drops an archive without writing it, for the ways out of writePackage() before zip_close() has
// succeeded.
struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
// Gives up one reference; libzip frees the source when the last one goes.
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ZipSourceClose {
    void operator()(zip_source_t* source) const { zip_source_close(source); }
};

} // namespace

OfdBillWriter::OfdBillWriter(const QString& path, const OfdDocumentInfo& info)
    : path_(path), info_(info), file_(std::make_unique<SystemFile>(path))
{
    if (!info_.created.isValid())
        info_.created = QDateTime::currentDateTime();
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ImagingError(kImagWriteFailed, path, file_->errorString());
}

// Defined here because the header only forward-declares SystemFile, and destroying the unique_ptr
// needs the complete type.
OfdBillWriter::~OfdBillWriter() = default;

void OfdBillWriter::add(const PdfImage& image, const PageText* text)
{
    // The stream is stored under a .jpg name and declared as JPEG, so image data with any other
    // filter is turned away.
    if (!image.dictionary.contains("/DCTDecode"))
        throw ImagingError(kImagBadArgument, path_, QStringLiteral("only a JPEG page goes into an OFD as it is"));
    addPage(image.width, image.height, image.xdpi, image.ydpi, QStringLiteral(".jpg"), image.stream, text);
}

// Uses no state of a writer, so it can run before one exists or on another thread. A null image
// has another format and is refused as well.
OfdImage OfdBillWriter::bilevelImage(const Page& bilevel)
{
    if (bilevel.image.format() != QImage::Format_Mono)
        throw ImagingError(kImagBadArgument, QStringLiteral("not a bilevel page"));
    // A shallow copy: setting the resolution detaches it, so the caller's page keeps its own
    // metadata and the pixels are not altered.
    QImage image = bilevel.image;
    if (bilevel.xdpi > 0 && bilevel.ydpi > 0) {
        // PNG stores dots per metre as whole numbers: 300 dpi is 11811.02 and becomes 11811. The
        // page size in the package is computed from the xdpi and ydpi in OfdImage, so this
        // rounding does not reach it.
        image.setDotsPerMeterX(int(std::lround(bilevel.xdpi / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(bilevel.ydpi / 0.0254)));
    }
    OfdImage made{bilevel.width(), bilevel.height(), bilevel.xdpi, bilevel.ydpi, {}};
    QBuffer buffer(&made.png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Qt's quality 70 is zlib's level 2: a printed A4 page at 300 dpi in
    // 1.7 ms against 4.4 ms at Qt's default (level 6), its PNG a quarter
    // larger (about 2.3 times its G4 code).
    writer.setQuality(70);
    if (!writer.write(image))
        throw ImagingError(kImagWriteFailed, writer.errorString());
    return made;
}

void OfdBillWriter::add(const OfdImage& bilevel, const PageText* text)
{
    addPage(bilevel.width, bilevel.height, bilevel.xdpi, bilevel.ydpi, QStringLiteral(".png"), bilevel.png, text);
}

void OfdBillWriter::addPage(int width, int height, double xdpi, double ydpi, const QString& suffix, QByteArray image,
                            const PageText* text)
{
    // Written as !(x > 0) so that NaN is refused along with zero and negatives. It stands before
    // the first nextId(), so a refused page uses up no ID and leaves the writer unchanged.
    if (!(xdpi > 0) || !(ydpi > 0) || width < 1 || height < 1)
        throw ImagingError(kImagBadArgument, path_, QStringLiteral("page has no resolution"));
    // Counts from 0 and names both the page's folder and its image. finish() rebuilds the folder
    // name from the position in pages_, so the two must stay in step.
    const int index = int(pages_.size());
    PageIds ids;
    ids.page = nextId();
    ids.resource = nextId();
    // Pixels over dots per inch gives inches: 1654 pixels at 200 dpi are 8.27 inches, or 210.058
    // mm.
    ids.widthMm = width / xdpi * 25.4;
    ids.heightMm = height / ydpi * 25.4;
    ids.image = QStringLiteral("Image_%1").arg(index) + suffix;

    Part content(QStringLiteral("Page"));
    content.start(QStringLiteral("Area"));
    content.text(QStringLiteral("PhysicalBox"), box(ids.widthMm, ids.heightMm));
    content.end();
    content.start(QStringLiteral("Content"));
    content.start(QStringLiteral("Layer"));
    content.attribute(QStringLiteral("ID"), QString::number(nextId()));
    content.start(QStringLiteral("ImageObject"));
    content.attribute(QStringLiteral("ID"), QString::number(nextId()));
    content.attribute(QStringLiteral("Boundary"), box(ids.widthMm, ids.heightMm));
    // The image is drawn into the unit square, stretched here to the page.
    content.attribute(QStringLiteral("CTM"),
                      millimetres(ids.widthMm) + QStringLiteral(" 0 0 ") + millimetres(ids.heightMm) + QStringLiteral(" 0 0"));
    content.attribute(QStringLiteral("ResourceID"), QString::number(ids.resource));
    content.end();
    if (text && !text->empty()) {
        // One font serves the whole package, and its ID is taken at the first page with words. IDs
        // start at 1, so 0 can mean that no font is needed, which finish() relies on.
        if (!font_)
            font_ = nextId();
        // Millimetres per text pixel, the boxes scaled to the page's pixels
        // when they were read off another size.
        const double mmX = ids.widthMm / (text->width > 0 ? text->width : width);
        const double mmY = ids.heightMm / (text->height > 0 ? text->height : height);
        for (const PageWord& word : text->words) {
            // Counts code points rather than UTF-16 units, so a character stored as a surrogate
            // pair gets one step in DeltaX and not two.
            const int characters = int(word.text.toUcs4().size());
            if (characters == 0 || word.width <= 0 || word.height <= 0)
                continue;
            // If a 210.058 mm wide page was read at 827 pixels across, mmX is 0.254 and a word 50
            // pixels wide comes to 12.7 mm.
            const double w = word.width * mmX;
            const double h = word.height * mmY;
            content.start(QStringLiteral("TextObject"));
            content.attribute(QStringLiteral("ID"), QString::number(nextId()));
            content.attribute(QStringLiteral("Boundary"), millimetres(word.left * mmX) + u' ' + millimetres(word.top * mmY)
                                                              + u' ' + millimetres(w) + u' ' + millimetres(h));
            content.attribute(QStringLiteral("Font"), QString::number(font_));
            content.attribute(QStringLiteral("Size"), millimetres(h));
            content.start(QStringLiteral("FillColor"));
            content.attribute(QStringLiteral("Value"), QStringLiteral("0 0 0"));
            content.attribute(QStringLiteral("Alpha"), QStringLiteral("0"));
            content.end();
            content.start(QStringLiteral("TextCode"));
            content.attribute(QStringLiteral("X"), QStringLiteral("0"));
            // Measured from the top of the word's own Boundary, not from the page, hence the
            // subtraction of word.top.
            content.attribute(QStringLiteral("Y"), millimetres((wordBaseline(word) - word.top) * mmY));
            // The characters spread evenly over the box ("g": so many gaps
            // of this width).
            if (characters > 1)
                content.attribute(QStringLiteral("DeltaX"), QStringLiteral("g %1 ").arg(characters - 1)
                                                                + millimetres(w / characters));
            content.xml().writeCharacters(word.text);
            content.end();
            content.end();
        }
    }
    // Closes Layer and then Content; the root Page element is left to finish().
    content.end();
    content.end();
    entries_.push_back({QStringLiteral("Doc_0/Pages/Page_%1/Content.xml").arg(index), content.finish()});
    // Stored without deflating, as JPEG and PNG data is compressed already.
    entries_.push_back({QStringLiteral("Doc_0/Res/") + ids.image, std::move(image), false});
    pages_.push_back(std::move(ids));
}

void OfdBillWriter::finish()
{
    if (pages_.empty())
        throw ImagingError(kImagNoImage, path_, QStringLiteral("an OFD needs at least one page"));

    Part ofd(QStringLiteral("OFD"));
    ofd.attribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    ofd.attribute(QStringLiteral("DocType"), QStringLiteral("OFD"));
    ofd.start(QStringLiteral("DocBody"));
    ofd.start(QStringLiteral("DocInfo"));
    // Random, so writing the same bill twice gives two different document IDs; Id128 is the form
    // of 32 hex digits without braces or dashes.
    ofd.text(QStringLiteral("DocID"), QUuid::createUuid().toString(QUuid::Id128));
    if (!info_.billNumber.isEmpty())
        ofd.text(QStringLiteral("Title"), info_.billNumber);
    ofd.text(QStringLiteral("CreationDate"), info_.created.date().toString(Qt::ISODate));
    ofd.text(QStringLiteral("Creator"), info_.creator);
    ofd.start(QStringLiteral("CustomDatas"));
    const auto custom = [&](const QString& name, const QString& value) {
        ofd.start(QStringLiteral("CustomData"));
        ofd.attribute(QStringLiteral("Name"), name);
        ofd.xml().writeCharacters(value);
        ofd.end();
    };
    if (!info_.billNumber.isEmpty())
        custom(QStringLiteral("BillNumber"), info_.billNumber);
    custom(QStringLiteral("PageCount"), QString::number(pages_.size()));
    if (info_.scanned.isValid())
        custom(QStringLiteral("ScanTime"), info_.scanned.toString(Qt::ISODate));
    ofd.end();
    ofd.end();
    ofd.text(QStringLiteral("DocRoot"), QStringLiteral("Doc_0/Document.xml"));
    ofd.end();

    Part document(QStringLiteral("Document"));
    document.start(QStringLiteral("CommonData"));
    // Correct only because all IDs, the font's included, were handed out while pages were added.
    // Anything here that called nextId() would have to do so before this line.
    document.text(QStringLiteral("MaxUnitID"), QString::number(maxId_));
    document.start(QStringLiteral("PageArea"));
    // The document's default area is taken from the first page; each page states its own in its
    // Content.xml, so sizes may differ.
    document.text(QStringLiteral("PhysicalBox"), box(pages_.front().widthMm, pages_.front().heightMm));
    document.end();
    if (font_)
        document.text(QStringLiteral("PublicRes"), QStringLiteral("PublicRes.xml"));
    document.text(QStringLiteral("DocumentRes"), QStringLiteral("DocumentRes.xml"));
    document.end();
    document.start(QStringLiteral("Pages"));
    for (size_t k = 0; k < pages_.size(); ++k) {
        document.start(QStringLiteral("Page"));
        document.attribute(QStringLiteral("ID"), QString::number(pages_[k].page));
        document.attribute(QStringLiteral("BaseLoc"), QStringLiteral("Pages/Page_%1/Content.xml").arg(k));
        document.end();
    }
    document.end();

    Part res(QStringLiteral("Res"));
    // MediaFile names below are relative to this folder, so Image_0.jpg is found at
    // Doc_0/Res/Image_0.jpg.
    res.attribute(QStringLiteral("BaseLoc"), QStringLiteral("Res"));
    res.start(QStringLiteral("MultiMedias"));
    for (const PageIds& page : pages_) {
        res.start(QStringLiteral("MultiMedia"));
        res.attribute(QStringLiteral("ID"), QString::number(page.resource));
        res.attribute(QStringLiteral("Type"), QStringLiteral("Image"));
        res.attribute(QStringLiteral("Format"), page.image.endsWith(QStringLiteral(".png")) ? QStringLiteral("PNG")
                                                                                          : QStringLiteral("JPEG"));
        res.text(QStringLiteral("MediaFile"), page.image);
        res.end();
    }
    res.end();

    if (font_) {
        Part fonts(QStringLiteral("Res"));
        fonts.attribute(QStringLiteral("BaseLoc"), QStringLiteral("Res"));
        fonts.start(QStringLiteral("Fonts"));
        fonts.start(QStringLiteral("Font"));
        fonts.attribute(QStringLiteral("ID"), QString::number(font_));
        fonts.attribute(QStringLiteral("FontName"), QString::fromLatin1(kGlyphlessName));
        fonts.text(QStringLiteral("FontFile"), QStringLiteral("Font_0.ttf"));
        fonts.end();
        fonts.end();
        // Both inserts go to the front, the later one ahead of this, so the package starts with
        // OFD.xml, Document.xml and DocumentRes.xml, followed by the font parts and then the
        // pages.
        entries_.insert(entries_.begin(), {{QStringLiteral("Doc_0/PublicRes.xml"), fonts.finish()},
                                           {QStringLiteral("Doc_0/Res/Font_0.ttf"), glyphlessTrueType()}});
    }
    entries_.insert(entries_.begin(), {{QStringLiteral("OFD.xml"), ofd.finish()},
                                       {QStringLiteral("Doc_0/Document.xml"), document.finish()},
                                       {QStringLiteral("Doc_0/DocumentRes.xml"), res.finish()}});
    writePackage();
    file_->close();
}

// The order of the smart pointers matters: they are destroyed in reverse, so on an error the
// archive is discarded, or the reading closed, before the last reference to the buffer goes.
void OfdBillWriter::writePackage()
{
    zip_error_t error;
    zip_error_init(&error);
    // The text is copied before the error is released, and before unwinding discards the archive
    // that a reason may belong to.
    const auto failed = [&](zip_error_t* reason) {
        Failure failure = ImagingError(kImagWriteFailed, path_, QString::fromUtf8(zip_error_strerror(reason)));
        zip_error_fini(&error);
        return failure;
    };
    // Built in a buffer of libzip's: into the file it would go through a
    // temporary file of its own and a rename, past the flush of ours.
    std::unique_ptr<zip_source_t, ZipSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        throw failed(&error);
    zip_source_keep(buffer.get());   // the archive's close leaves its bytes to us
    std::unique_ptr<zip_t, ZipDiscard> zip(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!zip) {
        zip_source_free(buffer.get());   // the reference the archive did not take
        throw failed(&error);
    }
    for (const Entry& entry : entries_) {
        // The source only points at the entry's bytes, which libzip reads in zip_close(), so
        // entries_ must not change until that has returned.
        zip_source_t* data = zip_source_buffer(zip.get(), entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = data ? zip_file_add(zip.get(), entry.name.toUtf8().constData(), data, 0) : -1;
        // The archive owns a source only once zip_file_add() has succeeded; until then it has to
        // be freed here.
        if (index < 0) {
            if (data)
                zip_source_free(data);
            throw failed(zip_get_error(zip.get()));
        }
        if (zip_set_file_compression(zip.get(), zip_uint64_t(index), entry.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0)
            != 0)
            throw failed(zip_get_error(zip.get()));
    }
    if (zip_close(zip.get()) != 0)
        throw failed(zip_get_error(zip.get()));
    (void)zip.release();
    entries_.clear();   // the buffer holds them now

    // Into the file a slice at a time: one write of a whole package had the
    // kernel zero a large folio of page cache for it, and that doubled the
    // export's system time.
    if (zip_source_open(buffer.get()) != 0)
        throw failed(zip_source_error(buffer.get()));
    const std::unique_ptr<zip_source_t, ZipSourceClose> reading(buffer.get());
    constexpr zip_uint64_t kSlice = 64 * 1024;
    QByteArray slice(qsizetype(kSlice), Qt::Uninitialized);
    zip_int64_t read = 0;
    zip_int64_t written = 0;
    // A package of 153600 bytes is read as 65536, 65536 and 22528, then 0 ends the loop. A
    // negative result ends it too and is told apart below, and a short write counts as a failure.
    while ((read = zip_source_read(buffer.get(), slice.data(), kSlice)) > 0) {
        if (file_->write(slice.constData(), read) != read)
            throw ImagingError(kImagWriteFailed, path_, file_->errorString());
        written += read;
    }
    if (read < 0 || written == 0)
        throw ImagingError(kImagWriteFailed, path_, QStringLiteral("the package could not be read back"));
}

} // namespace billscan
