/*
 * Renders one set of options in two notations, XML for the XMP packet and PDF syntax for the Info
 * dictionary. Both functions pass text through kept() and the date through toSecond() before
 * encoding, so a change to either helper reaches both outputs. An empty title, creator or producer
 * is left out of both.
 */
#include "PdfMetadata.h"

#include "PdfSyntax.h"

namespace billscan {

namespace {

// Control characters XML 1.0 cannot hold are dropped, from the Info
// dictionary too, so that both say the same.
QString kept(const QString& text)
{
    QString result;
    // Tab and newline stay but a carriage return goes, so a CR LF pair becomes a single newline.
    for (QChar c : text)
        if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n')
            result += c;
    return result;
}

QByteArray xmlText(const QString& text)
{
    // Escaping turns &, < and > into entities, so a title such as A&B cannot break the markup
    // around it.
    return kept(text).toHtmlEscaped().toUtf8();
}

QByteArray xmpDate(const QDateTime& time)
{
    return time.toString(Qt::ISODate).toLatin1();
}

QDateTime toSecond(const QDateTime& time)
{
    // ISODate prints no offset for a local time, so the value is rebuilt with an explicit one, and
    // milliseconds are lost on the way. 09:30:15.250 at two hours ahead of UTC ends as
    // 09:30:15+02:00 in XMP and 093015+02'00' in Info.
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::OffsetFromUTC, time.offsetFromUtc());
}

} // namespace

QByteArray pdfXmpPacket(const PdfDocumentOptions& options)
{
    const QByteArray date = xmpDate(toSecond(options.created));
    QByteArray xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
        "   <pdfaid:part>2</pdfaid:part>\n"
        "   <pdfaid:conformance>B</pdfaid:conformance>\n"
        "   <dc:format>application/pdf</dc:format>\n";
    if (!options.title.isEmpty())
        xmp += "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlText(options.title)
            + "</rdf:li></rdf:Alt></dc:title>\n";
    xmp += "   <xmp:CreateDate>" + date + "</xmp:CreateDate>\n"
           "   <xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n"
           "   <xmp:MetadataDate>" + date + "</xmp:MetadataDate>\n";
    if (!options.creator.isEmpty())
        xmp += "   <xmp:CreatorTool>" + xmlText(options.creator) + "</xmp:CreatorTool>\n";
    if (!options.producer.isEmpty())
        xmp += "   <pdf:Producer>" + xmlText(options.producer) + "</pdf:Producer>\n";
    xmp += "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
    return xmp;
}

QByteArray pdfInfoDictionary(const PdfDocumentOptions& options)
{
    // A value that still holds a tab or newline is not plain to pdfTextString(), which then writes
    // it as UTF-16 hex.
    const auto text = [](const QString& value) { return pdfTextString(kept(value)); };
    const QByteArray date = pdfDate(toSecond(options.created));
    QByteArray info = "<<";
    if (!options.title.isEmpty())
        info += " /Title " + text(options.title);
    if (!options.creator.isEmpty())
        info += " /Creator " + text(options.creator);
    if (!options.producer.isEmpty())
        info += " /Producer " + text(options.producer);
    info += " /CreationDate (" + date + ") /ModDate (" + date + ") >>";
    return info;
}

} // namespace billscan
