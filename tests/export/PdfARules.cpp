/*
 * Checks one PDF against a set of archive rules and collects a line of text per broken rule. The
 * raw bytes are read for the header first, then qpdf turns the file into JSON, which Objects wraps
 * so that references can be followed. The metadata packet goes through readXmp and is compared
 * with the Info dictionary, the output profile is unpacked and its header read, and a walk over
 * the dictionaries looks for forbidden features. A second qpdf run gives object offsets for
 * checking stream ends in the raw bytes. The output intent must be read before the final colour
 * check.
 */
#include "PdfARules.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <functional>
#include <map>

namespace billscan::test {

namespace {

// Namespaces are joined directly with a local name to form the keys of Xmp::properties, so the
// prefix a packet chooses does not matter.
const QString kPdfaId = QStringLiteral("http://www.aiim.org/pdfa/ns/id/");
const QString kDc = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString kXmp = QStringLiteral("http://ns.adobe.com/xap/1.0/");
const QString kPdf = QStringLiteral("http://ns.adobe.com/pdf/1.3/");
const QString kRdf = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");

// The objects of qpdf's JSON (version 2): dictionaries with names as "/Key",
// references as "n 0 R", text strings as "u:...", streams as {dict, data}.
class Objects {
public:
    explicit Objects(const QJsonObject& objects) : objects_(objects) {}

    // A value with its reference followed; streams give their dictionary.
    QJsonValue resolve(const QJsonValue& value) const
    {
        // Names start with "/" and text strings with "u:", so a title that reads "1 0 R" is not
        // mistaken for a reference.
        static const QRegularExpression reference(QStringLiteral("^(\\d+) (\\d+) R$"));
        if (!value.isString() || !reference.match(value.toString()).hasMatch())
            return value;
        // An object that is not in the file gives an empty object here and an undefined value
        // below, so callers see a missing entry rather than an error.
        const QJsonObject object = objects_.value(QStringLiteral("obj:") + value.toString()).toObject();
        if (object.contains(QStringLiteral("stream")))
            return object[QStringLiteral("stream")].toObject()[QStringLiteral("dict")];
        return object.value(QStringLiteral("value"));
    }
    // Gives an empty dictionary for anything that is not one, so lookups can be chained without
    // checks in between.
    QJsonObject dict(const QJsonValue& value) const { return resolve(value).toObject(); }
    // A stream's data as stored (qpdf was told not to decode).
    QByteArray data(const QJsonValue& reference) const
    {
        // Takes the reference itself, since resolve() gives only a stream's dictionary and drops
        // its data. Anything but a reference to a stream gives empty bytes.
        const QJsonObject object = objects_.value(QStringLiteral("obj:") + reference.toString()).toObject();
        return QByteArray::fromBase64(object[QStringLiteral("stream")].toObject()[QStringLiteral("data")].toString().toLatin1());
    }
    QJsonObject trailer() const { return objects_[QStringLiteral("trailer")].toObject()[QStringLiteral("value")].toObject(); }
    const QJsonObject& all() const { return objects_; }

private:
    QJsonObject objects_;
};

QString text(const QJsonValue& value)
{
    const QString s = value.toString();
    return s.startsWith(QLatin1String("u:")) ? s.mid(2) : s;
}

// "D:YYYYMMDDHHmmSS" with "Z", "+HH'mm'" or nothing after it.
QDateTime pdfDate(const QString& value)
{
    // The whole string must match, so a date with fewer than 14 digits gives an invalid QDateTime,
    // which sameTime() never accepts.
    static const QRegularExpression form(
        QStringLiteral("^D:(\\d{14})(?:(Z)|([+-])(\\d\\d)'(\\d\\d)'?)?$"));
    const QRegularExpressionMatch m = form.match(value);
    if (!m.hasMatch())
        return {};
    QDateTime time = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMddHHmmss"));
    const int sign = m.captured(3) == QLatin1String("-") ? -1 : 1;
    // "-05'30'" gives -(5 * 3600 + 30 * 60) = -19800 seconds; "Z" or no zone gives 0.
    const int offset = m.captured(3).isEmpty() ? 0 : sign * (m.captured(4).toInt() * 3600 + m.captured(5).toInt() * 60);
    // The digits were parsed as local time; setting the zone afterwards keeps the clock reading
    // and changes only the offset it is read with.
    time.setTimeSpec(Qt::OffsetFromUTC);
    time.setOffsetFromUtc(offset);
    return time;
}

bool sameTime(const QDateTime& a, const QDateTime& b)
{
    // The instant alone is not enough: 20:30:05 at +08:00 and 12:30:05 at UTC are the same second
    // but differ in offset, and count as different. Fractions of a second are ignored.
    return a.isValid() && b.isValid() && a.toSecsSinceEpoch() == b.toSecsSinceEpoch()
        && a.offsetFromUtc() == b.offsetFromUtc();
}

// The properties of an XMP packet, by namespace and name: simple values,
// and the first item of arrays and alternatives.
struct Xmp {
    // Filled with emplace, which keeps the value already there, so the first item of a list wins
    // over later ones.
    std::map<QString, QString> properties;
    QString error;
    QString packetHeader;
};

Xmp readXmp(const QByteArray& data)
{
    Xmp xmp;
    QXmlStreamReader reader(data);
    int depth = 0;
    // Depth of the open rdf:Description, or -1 outside one. Elements exactly one level below it
    // are properties; deeper ones such as rdf:Alt and rdf:li leave the property name alone, so
    // their text is stored under it.
    int descriptionDepth = -1;
    QString property;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isProcessingInstruction() && reader.processingInstructionTarget() == QLatin1String("xpacket")
            && xmp.packetHeader.isEmpty()) {
            xmp.packetHeader = reader.processingInstructionData().toString();
        } else if (reader.isStartElement()) {
            ++depth;
            const QString name = reader.namespaceUri().toString() + reader.name().toString();
            if (name == kRdf + QLatin1String("Description")) {
                descriptionDepth = depth;
                // XMP also allows simple properties to be written as attributes of the
                // description. rdf:about and attributes without a namespace are no properties.
                for (const QXmlStreamAttribute& a : reader.attributes())
                    if (a.namespaceUri() != kRdf && !a.namespaceUri().isEmpty())
                        xmp.properties.emplace(a.namespaceUri().toString() + a.name().toString(), a.value().toString());
            } else if (descriptionDepth > 0 && depth == descriptionDepth + 1) {
                property = name;
            }
        } else if (reader.isEndElement()) {
            // Both comparisons use the depth of the element being closed, so the depth may only go
            // down after them.
            if (depth == descriptionDepth)
                descriptionDepth = -1;
            if (descriptionDepth > 0 && depth == descriptionDepth + 1)
                property.clear();
            --depth;
        } else if (reader.isCharacters() && !reader.isWhitespace() && !property.isEmpty()) {
            xmp.properties.emplace(property, reader.text().toString());
        }
    }
    // An error also ends the loop above, so the properties read before it are still returned.
    if (reader.hasError())
        xmp.error = reader.errorString();
    return xmp;
}

// Every dictionary in the file, streams' included, with nested ones.
void forEachDictionary(const QJsonValue& value, const std::function<void(const QJsonObject&)>& visit)
{
    // References are plain strings here and are not followed. An indirect object is therefore
    // reached through its own entry in the object map, and loops such as a page and its /Parent
    // cannot make the recursion endless.
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            forEachDictionary(v, visit);
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        // The keys of a PDF dictionary start with "/", so a bare "value" or "stream" can only be
        // qpdf's wrapper, which is passed through without a visit.
        if (o.contains(QStringLiteral("value")) || o.contains(QStringLiteral("stream"))) {
            forEachDictionary(o.contains(QStringLiteral("stream")) ? o[QStringLiteral("stream")].toObject()[QStringLiteral("dict")]
                                                                   : o[QStringLiteral("value")],
                              visit);
            return;
        }
        // The outermost object map is visited too; its keys have no "/", so the lookups of the
        // visitor find nothing in it.
        visit(o);
        for (const QJsonValue& v : o)
            forEachDictionary(v, visit);
    }
}

QByteArray inflate(const QByteArray& zlib)
{
    // qUncompress wants the length in front; an upper bound is enough.
    QByteArray framed(4, '\0');
    // 400 bytes give 400 * 64 + 1024 = 26624, and the bound stops at 64 MiB. It is written most
    // significant byte first, here 00 00 68 00. Corrupt data makes the result empty.
    const quint32 bound = quint32(std::min<qsizetype>(zlib.size() * 64 + 1024, 64 << 20));
    for (int i = 0; i < 4; ++i)
        framed[i] = char(bound >> (24 - 8 * i));
    return qUncompress(framed + zlib);
}

} // namespace

QStringList PdfARuleViolations(const QString& pdf)
{
    QStringList broken;
    const auto fail = [&broken](const char* rule, const QString& what) {
        broken << QString::fromLatin1(rule) + QStringLiteral(": ") + what;
    };

    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("file: cannot be read")};
    // Latin-1 turns one byte into one character, so the length of the match below is also the byte
    // offset of the second line: 9 for "%PDF-1.7" with a line feed.
    const QByteArray start = file.read(64);
    static const QRegularExpression header(QStringLiteral("^%PDF-1\\.[0-7]\\r?\\n"));
    const QRegularExpressionMatch headerMatch = header.match(QString::fromLatin1(start));
    if (!headerMatch.hasMatch()) {
        fail("header", QStringLiteral("not %PDF-1.0 to %PDF-1.7 on a line of its own"));
    } else {
        const QByteArray comment = start.mid(headerMatch.capturedLength());
        int high = 0;
        // Starts after the "%" and stops at the end of the line, so high bytes further on do not
        // count.
        for (int i = 1; i < comment.size() && comment[i] != '\n' && comment[i] != '\r'; ++i)
            high += uchar(comment[i]) >= 128 ? 1 : 0;
        if (!comment.startsWith('%') || high < 4)
            fail("header", QStringLiteral("no comment of four bytes of 128 or more on the second line"));
    }

    QProcess qpdf;
    // Data is asked for as stored, so that its size can stand for /Length and a filter still has
    // to be undone here.
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=qpdf"),
                                        QStringLiteral("--json-stream-data=inline"), QStringLiteral("--decode-level=none"), pdf});
    qpdf.waitForFinished(60000);
    const QJsonDocument json = QJsonDocument::fromJson(qpdf.readAllStandardOutput());
    const QJsonArray parts = json.object()[QStringLiteral("qpdf")].toArray();
    // A qpdf that is not installed, fails or runs out of time leaves no complete JSON and ends up
    // here. The second part holds the objects, and no later check can run without them; a header
    // failure found before is still returned.
    if (parts.size() < 2)
        return broken << QStringLiteral("qpdf: no JSON (") + QString::fromLocal8Bit(qpdf.readAllStandardError()) + u')';
    const Objects objects(parts[1].toObject());
    const QJsonObject trailer = objects.trailer();

    const QJsonArray id = trailer[QStringLiteral("/ID")].toArray();
    // Strings in the JSON carry a prefix of two characters, so a size of 2 or less means an empty
    // identifier.
    if (id.size() != 2 || id[0].toString().size() <= 2)
        fail("id", QStringLiteral("the trailer has no file /ID of two strings"));
    if (trailer.contains(QStringLiteral("/Encrypt")))
        fail("encrypt", QStringLiteral("the file is encrypted"));

    const QJsonObject catalog = objects.dict(trailer[QStringLiteral("/Root")]);
    // Stays empty when there is no metadata, so the Info entries below are then reported as having
    // no twin.
    Xmp xmp;
    const QJsonValue metadataRef = catalog[QStringLiteral("/Metadata")];
    const QJsonObject metadata = objects.dict(metadataRef);
    if (metadata.isEmpty()) {
        fail("metadata", QStringLiteral("the catalog has no /Metadata stream"));
    } else {
        if (metadata[QStringLiteral("/Type")] != QStringLiteral("/Metadata") || metadata[QStringLiteral("/Subtype")] != QStringLiteral("/XML"))
            fail("metadata", QStringLiteral("the metadata stream is not /Type /Metadata /Subtype /XML"));
        // The packet is parsed as stored, so a filtered one would also fail as XML.
        if (metadata.contains(QStringLiteral("/Filter")))
            fail("metadata", QStringLiteral("the metadata stream is filtered"));
        xmp = readXmp(objects.data(metadataRef));
        if (!xmp.error.isEmpty())
            fail("xmp", QStringLiteral("not well-formed: ") + xmp.error);
        if (xmp.packetHeader.contains(QLatin1String("bytes=")) || xmp.packetHeader.contains(QLatin1String("encoding=")))
            fail("xmp", QStringLiteral("the packet header has bytes or encoding"));
        // A missing property reads as an empty string and fails the comparison. The empty entry
        // this inserts does no harm, as the twins below use other keys.
        if (xmp.properties[kPdfaId + QLatin1String("part")] != QLatin1String("2")
            || xmp.properties[kPdfaId + QLatin1String("conformance")] != QLatin1String("B"))
            fail("xmp", QStringLiteral("no pdfaid:part 2 with pdfaid:conformance B"));
    }

    // Each Info entry must have its XMP twin, saying the same.
    const QJsonObject info = objects.dict(trailer[QStringLiteral("/Info")]);
    const std::pair<const char*, QString> twins[] = {
        {"/Title", kDc + QLatin1String("title")},           {"/Creator", kXmp + QLatin1String("CreatorTool")},
        {"/Producer", kPdf + QLatin1String("Producer")},    {"/CreationDate", kXmp + QLatin1String("CreateDate")},
        {"/ModDate", kXmp + QLatin1String("ModifyDate")},
    };
    for (const auto& [key, property] : twins) {
        const QString name = QString::fromLatin1(key);
        // The check runs one way: an XMP property without an Info entry is accepted.
        if (!info.contains(name))
            continue;
        const QString value = text(info[name]);
        const auto found = xmp.properties.find(property);
        if (found == xmp.properties.end()) {
            fail("info", name + QStringLiteral(" has no XMP twin"));
        } else if (name.endsWith(QLatin1String("Date"))) {
            // Dates are written differently on the two sides, "D:20261214203005+08'00'" against
            // "2026-12-14T20:30:05+08:00", so they are compared as times and not as text.
            if (!sameTime(pdfDate(value), QDateTime::fromString(found->second, Qt::ISODate)))
                fail("info", name + u' ' + value + QStringLiteral(" is not XMP's ") + found->second);
        } else if (value != found->second) {
            fail("info", name + QStringLiteral(" (") + value + QStringLiteral(") is not XMP's ") + found->second);
        }
    }

    // Zero means that no usable profile was found. It is set only when the profile's header agrees
    // with /N, and the colour check at the end relies on it.
    int intentComponents = 0;
    for (const QJsonValue& intentValue : objects.resolve(catalog[QStringLiteral("/OutputIntents")]).toArray()) {
        const QJsonObject intent = objects.dict(intentValue);
        if (intent[QStringLiteral("/S")] != QStringLiteral("/GTS_PDFA1"))
            continue;
        const QJsonValue profileRef = intent[QStringLiteral("/DestOutputProfile")];
        const QJsonObject profile = objects.dict(profileRef);
        QByteArray icc = objects.data(profileRef);
        // Only a plain /FlateDecode is undone. Any other filter, an array included, empties the
        // data, so the signature test below fails.
        const QJsonValue filter = profile[QStringLiteral("/Filter")];
        if (filter == QStringLiteral("/FlateDecode"))
            icc = inflate(icc);
        else if (!filter.isUndefined())
            icc.clear();
        const int n = profile[QStringLiteral("/N")].toInt();
        // An ICC header has its colour space at byte 16, padded to four characters as in "RGB ",
        // and the signature "acsp" at byte 36. An RGB profile declared with /N 1 is therefore
        // refused.
        const QByteArray space = icc.mid(16, 4);
        const bool matches = (n == 1 && space == "GRAY") || (n == 3 && space == "RGB ") || (n == 4 && space == "CMYK");
        if (icc.mid(36, 4) != "acsp" || !matches)
            fail("intent", QStringLiteral("the output profile is no ICC profile of /N %1").arg(n));
        else
            intentComponents = n;
    }
    if (!intentComponents)
        fail("intent", QStringLiteral("no /OutputIntents entry /S /GTS_PDFA1 with a profile"));

    bool deviceRgb = false;
    bool deviceCmyk = false;
    forEachDictionary(QJsonValue(objects.all()), [&](const QJsonObject& d) {
        // Only notes device colours given directly by name; whether they are allowed is decided
        // after the walk.
        const QJsonValue colourSpace = d[QStringLiteral("/ColorSpace")];
        deviceRgb = deviceRgb || colourSpace == QStringLiteral("/DeviceRGB");
        deviceCmyk = deviceCmyk || colourSpace == QStringLiteral("/DeviceCMYK");
        const QJsonValue smask = d[QStringLiteral("/SMask")];
        if (!smask.isUndefined() && smask != QStringLiteral("/None"))
            fail("transparency", QStringLiteral("a soft mask"));
        const QJsonObject group = objects.dict(d[QStringLiteral("/Group")]);
        if (group[QStringLiteral("/S")] == QStringLiteral("/Transparency"))
            fail("transparency", QStringLiteral("a transparency group"));
        // An absent alpha is fine, while one that is not a number reads as 0 and is reported.
        for (const char* alpha : {"/CA", "/ca"})
            if (d.contains(QLatin1String(alpha)) && d[QLatin1String(alpha)].toDouble() < 1)
                fail("transparency", QLatin1String(alpha) + QStringLiteral(" below 1"));
        const QJsonValue blend = d[QStringLiteral("/BM")];
        if (!blend.isUndefined() && blend != QStringLiteral("/Normal") && blend != QStringLiteral("/Compatible"))
            fail("transparency", QStringLiteral("blend mode ") + blend.toString());
        if (d[QStringLiteral("/Interpolate")] == QJsonValue(true))
            fail("interpolate", QStringLiteral("an image with /Interpolate true"));
        // A filter may be one name or an array of names; toArray() is empty for a name, so both
        // forms need their own test.
        const QJsonValue filters = d[QStringLiteral("/Filter")];
        if (filters == QStringLiteral("/LZWDecode") || filters.toArray().contains(QStringLiteral("/LZWDecode")))
            fail("lzw", QStringLiteral("a stream with LZWDecode"));

        // Type 3 glyphs are drawn by content streams in the PDF, so there is no font file to look
        // for. The return ends only this visit; nested dictionaries are still walked.
        if (d[QStringLiteral("/Type")] != QStringLiteral("/Font") || d[QStringLiteral("/Subtype")] == QStringLiteral("/Type3"))
            return;
        const QString name = d[QStringLiteral("/BaseFont")].toString();
        QJsonObject font = d;
        if (d[QStringLiteral("/Subtype")] == QStringLiteral("/Type0")) {
            // A Type0 font has no descriptor of its own; the descriptor and the glyph map belong
            // to its descendant.
            font = objects.dict(objects.resolve(d[QStringLiteral("/DescendantFonts")]).toArray().first());
            if (font[QStringLiteral("/Subtype")] == QStringLiteral("/CIDFontType2") && !font.contains(QStringLiteral("/CIDToGIDMap")))
                fail("font", name + QStringLiteral(" has no /CIDToGIDMap"));
        }
        // The key depends on the font's format, and one of the three is enough. A missing
        // descriptor gives an empty dictionary and counts as not embedded.
        const QJsonObject descriptor = objects.dict(font[QStringLiteral("/FontDescriptor")]);
        if (!descriptor.contains(QStringLiteral("/FontFile")) && !descriptor.contains(QStringLiteral("/FontFile2"))
            && !descriptor.contains(QStringLiteral("/FontFile3")))
            fail("font", name + QStringLiteral(" is not embedded"));
    });
    // A stream's /Length counts the bytes from the end of line after
    // "stream" to an end of line of its own before "endstream".
    QProcess xref;
    xref.start(QStringLiteral("qpdf"), {QStringLiteral("--show-xref"), pdf});
    xref.waitForFinished(60000);
    // The header check has moved the position, and the offsets from qpdf count from the start of
    // the file.
    file.seek(0);
    const QByteArray bytes = file.readAll();
    // Matches lines such as "4/0: uncompressed; offset = 1234". Objects inside object streams are
    // listed differently and are passed over; a stream is never stored in one.
    static const QRegularExpression entry(QStringLiteral("^(\\d+)/(\\d+): uncompressed; offset = (\\d+)$"),
                                          QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(QString::fromLatin1(xref.readAllStandardOutput())); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString reference = m.captured(1) + u' ' + m.captured(2) + QStringLiteral(" R");
        if (!objects.all()[QStringLiteral("obj:") + reference].toObject().contains(QStringLiteral("stream")))
            continue;
        // qpdf leaves /Length out where it gives the data: the data's size is it.
        const qsizetype length = objects.data(reference).size();
        qsizetype data = bytes.indexOf("stream", m.captured(3).toLongLong());
        if (data < 0)
            continue;
        // Skips the six letters of "stream" and its line end. With the keyword at 100 and a line
        // feed, data starts at 107; a length of 50 puts the expected line end at 157.
        data += 6;
        data += bytes.mid(data, 2) == "\r\n" ? 2 : 1;
        // Eleven bytes hold the longest accepted ending, CR LF and the nine letters of
        // "endstream".
        const QByteArray after = bytes.mid(data + length, 11);
        if (!after.startsWith("\nendstream") && !after.startsWith("\r\nendstream") && !after.startsWith("\rendstream"))
            fail("stream", QStringLiteral("object %1: /Length does not end at an end of line before endstream").arg(m.captured(1)));
    }

    // With no usable profile the count is 0, so either device space fails. DeviceGray is not
    // tracked and passes with any intent.
    if ((deviceRgb && intentComponents != 3) || (deviceCmyk && intentComponents != 4))
        fail("colour", QStringLiteral("a device colour space the output intent does not match"));
    // Several pages or images can break a rule in the same words; one line is kept, in the order
    // found.
    broken.removeDuplicates();
    return broken;
}

} // namespace billscan::test
