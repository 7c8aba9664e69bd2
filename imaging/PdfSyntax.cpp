/*
 * Turns numbers, offsets, text, dates and raw data into the byte forms PDF expects; the functions
 * keep no state between calls.
 */
#include "PdfSyntax.h"

namespace billscan {

QByteArray pdfReal(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    // The loop stops at the decimal point, so 100.0000 becomes 100 and not 1. -0.00001 is rounded
    // to -0.0000 and ends as 0.
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? QByteArray("0") : text;
}

QByteArray pdfXrefEntry(qint64 offset)
{
    return QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
}

QByteArray pdfTextString(const QString& text)
{
    bool plain = true;
    for (QChar c : text)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (plain) {
        QByteArray literal = text.toLatin1();
        // Backslashes go first, or the ones added before parentheses would be doubled.
        literal.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        return '(' + literal + ')';
    }
    QByteArray utf16 = "\xFE\xFF";
    for (QChar c : text)
        utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return '<' + utf16.toHex().toUpper() + '>';
}

QByteArray pdfDate(const QDateTime& time)
{
    QByteArray text = "D:" + time.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    const int offset = time.offsetFromUtc() / 60;
    if (offset == 0)
        return text + 'Z';
    // The sign comes from offset and the digits from its absolute value: -210 minutes gives
    // -03'30'.
    const int minutes = std::abs(offset);
    return text + (offset < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') + '\''
        + QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
}

QByteArray pdfFlate(const QByteArray& data)
{
    // qCompress puts the length in four bytes before the zlib stream.
    return qCompress(data, 9).mid(4);
}

} // namespace billscan
