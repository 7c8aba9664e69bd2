#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Pieces of PDF syntax the writers share.
namespace billscan {

// A real as PDF wants it: plain decimal, no exponent, trailing zeros dropped.
QByteArray pdfReal(double value);

// One entry of a classic xref table: exactly 20 bytes, as the format requires.
QByteArray pdfXrefEntry(qint64 offset);

// A text string: literal when it is printable ASCII, else UTF-16BE with a
// byte order mark, in hex.
QByteArray pdfTextString(const QString& text);

// A date as "D:YYYYMMDDHHmmSS" with its offset from UTC ("Z" for UTC itself),
// to the second.
QByteArray pdfDate(const QDateTime& time);

// Data deflated for /FlateDecode: a zlib stream.
QByteArray pdfFlate(const QByteArray& data);

} // namespace billscan
