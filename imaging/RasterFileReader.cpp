/*
 * Turns the bytes of a JPEG, PNG or BMP file into a page, or throws ImagingError. The whole file
 * is read into memory once, and the size checks, the decoder and the resolution lookup work on
 * those same bytes. JPEG data goes straight to its own decoder. For PNG and BMP the headers are
 * checked first, Qt decodes the pixels next, and the resolution is then parsed from the raw bytes
 * and rounded before it is stored on the page.
 */
#include "RasterFileReader.h"

#include "ImageLimits.h"
#include "ImagingError.h"
#include "JpegDecoder.h"
#include "PageOps.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace billscan {

namespace {

[[noreturn]] void fail(int code, const QString& path, const QString& what)
{
    throw ImagingError(code, path, what);
}

// pHYs chunk, if any, before the image data. Returns false when absent.
bool pngResolution(const QByteArray& data, double& xdpi, double& ydpi)
{
    // Chunks start after the 8-byte signature. Each has 12 bytes around its body: length, type and
    // a trailing checksum.
    qsizetype at = 8;
    while (at + 12 <= data.size()) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at);
        const QByteArray type = data.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > quint32(data.size()))
            return false;
        if (type == "pHYs" && length >= 9 && at + 8 + 9 <= data.size()) {
            const char* p = data.constData() + at + 8;
            const quint32 x = qFromBigEndian<quint32>(p);
            const quint32 y = qFromBigEndian<quint32>(p + 4);
            if (p[8] != 1 || x == 0 || y == 0) // unit 1 is the metre; 0 is an aspect only
                return false;
            // Dots per metre to dots per inch: 11811 * 0.0254 = 299.9994.
            xdpi = x * 0.0254;
            ydpi = y * 0.0254;
            return true;
        }
        at += 12 + qsizetype(length);
    }
    return false;
}

bool bmpResolution(const QByteArray& data, double& xdpi, double& ydpi)
{
    // The vertical resolution ends at byte 46, and headers shorter than 40 bytes have no
    // resolution fields at these offsets.
    if (data.size() < 46 || qFromLittleEndian<quint32>(data.constData() + 14) < 40)
        return false;
    const qint32 x = qFromLittleEndian<qint32>(data.constData() + 38);
    const qint32 y = qFromLittleEndian<qint32>(data.constData() + 42);
    if (x <= 0 || y <= 0)
        return false;
    xdpi = x * 0.0254;
    ydpi = y * 0.0254;
    return true;
}

// Walks the chunks before decoding: every chunk must lie inside the file, and
// the size IHDR claims must fit in the compressed data there is. Qt's reader
// would otherwise allocate what a damaged length or header says.
void checkPng(const QByteArray& data, const QString& path)
{
    qsizetype at = 8;
    qint64 width = 0, height = 0, idat = 0;
    int bitsPerPixel = 0;
    bool end = false;
    while (!end) {
        if (at + 12 > data.size())
            fail(kImagCorrupt, path, QStringLiteral("PNG data ends inside a chunk"));
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at);
        const QByteArray type = data.mid(at + 4, 4);
        // The check above keeps the right side from going negative. Comparing against what is left
        // also avoids adding an unchecked length to the position.
        if (qint64(length) > data.size() - at - 12)
            fail(kImagCorrupt, path, QStringLiteral("PNG chunk %1 runs past the end of the file")
                                         .arg(QString::fromLatin1(type.toHex())));
        const char* body = data.constData() + at + 8;
        if (at == 8) {
            if (type != "IHDR" || length < 13)
                fail(kImagCorrupt, path, QStringLiteral("PNG file does not start with its header"));
            width = qFromBigEndian<quint32>(body);
            height = qFromBigEndian<quint32>(body + 4);
            const int depth = uchar(body[8]);
            const int colourType = uchar(body[9]);
            // Samples per pixel; grey and palette images fall through to 1.
            const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
            bitsPerPixel = depth * channels;
        }
        // Image data may be split over several chunks, so their lengths are summed.
        if (type == "IDAT")
            idat += length;
        // Only IEND ends the walk, so a file cut off between chunks fails at the top of the loop.
        end = type == "IEND";
        at += 12 + qsizetype(length);
    }
    // Each row starts with a filter byte.
    checkPageDimensions(path, width, height);
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes plus the filter byte, so
    // 100 rows make 300.
    checkPageSize(path, width, height, (width * bitsPerPixel + 7) / 8 * height + height, idat,
                  expansion::kDeflate);
}

// The pixel array of an uncompressed BMP must be in the file.
void checkBmp(const QByteArray& data, const QString& path)
{
    if (data.size() < 26)
        fail(kImagCorrupt, path, QStringLiteral("BMP header is incomplete"));
    const quint32 headerSize = qFromLittleEndian<quint32>(data.constData() + 14);
    if (headerSize < 40 || data.size() < 34)
        return;   // the small old header: 16-bit sizes, nothing to fear
    const qint64 width = qFromLittleEndian<qint32>(data.constData() + 18);
    // A negative height marks rows stored top-down. Widening before abs keeps the lowest 32-bit
    // value from overflowing.
    const qint64 height = std::abs(qint64(qFromLittleEndian<qint32>(data.constData() + 22)));
    const int bits = qFromLittleEndian<quint16>(data.constData() + 28);
    const quint32 compression = qFromLittleEndian<quint32>(data.constData() + 30);
    const quint32 offset = qFromLittleEndian<quint32>(data.constData() + 10);
    checkPageDimensions(path, width, height);
    // BMP rows are padded to 4 bytes: 10 pixels of 24 bits are 30 bytes, stored as 32.
    const qint64 rowBytes = (width * bits + 31) / 32 * 4;
    const bool plain = compression == 0 || compression == 3 || compression == 6;
    // An offset past the end of the file counts as no pixel data, not a negative amount.
    const qint64 available = std::max<qint64>(0, data.size() - qint64(offset));
    checkPageSize(path, width, height, rowBytes * height, available, plain ? expansion::kNone : 0.0);
}

double tidy(double dpi)
{
    // 300 dpi stored as 11811 per metre reads back as 299.99.
    const double rounded = std::round(dpi);
    // 2835 per metre gives 72.009 and becomes 72, while 299.9 is too far from 300 and stays.
    return std::abs(dpi - rounded) < 0.05 ? rounded : dpi;
}

} // namespace

PagePtr readRasterFile(const QString& path, ImageFileType type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(kImagFileNotFound, path, file.errorString());
    const QByteArray data = file.readAll();
    // Catches both an empty file and a read that returned nothing.
    if (data.isEmpty())
        fail(kImagCorrupt, path, QStringLiteral("cannot read the file"));
    if (type == ImageFileType::Jpeg)
        return decodeJpeg(data, path);

    // Must run before Qt's reader, which allocates by the header. Any type other than JPEG and PNG
    // is handled as BMP from here on.
    if (type == ImageFileType::Png)
        checkPng(data, path);
    else
        checkBmp(data, path);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, type == ImageFileType::Png ? "png" : "bmp");
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        fail(kImagCorrupt, path, QStringLiteral("cannot decode the image: %1").arg(reader.errorString()));
    auto page = std::make_shared<Page>();
    double x = 0, y = 0;
    const bool found = type == ImageFileType::Png ? pngResolution(data, x, y)
                                                  : bmpResolution(data, x, y);
    // Without a usable resolution the page keeps the values it was constructed with.
    if (found) {
        page->xdpi = tidy(x);
        page->ydpi = tidy(y);
    }
    page->image = normalizedImage(image);
    return page;
}

} // namespace billscan
