#include "RasterFileReader.h"

#include "ImagingError.h"
#include "JpegDecoder.h"
#include "PageOps.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cmath>

namespace billscan {

namespace {

[[noreturn]] void fail(int code, const QString& path, const QString& what)
{
    throw ImagingError(code, QStringLiteral("%1: %2").arg(path, what).toStdString());
}

// pHYs chunk, if any, before the image data. Returns false when absent.
bool pngResolution(const QByteArray& data, double& xdpi, double& ydpi)
{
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

double tidy(double dpi)
{
    // 300 dpi stored as 11811 per metre reads back as 299.99.
    const double rounded = std::round(dpi);
    return std::abs(dpi - rounded) < 0.05 ? rounded : dpi;
}

} // namespace

PagePtr readRasterFile(const QString& path, ImageFileType type)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(kImagFileNotFound, path, file.errorString());
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        fail(kImagCorrupt, path, QStringLiteral("cannot read the file"));
    if (type == ImageFileType::Jpeg)
        return decodeJpeg(data, path);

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
    if (found) {
        page->xdpi = tidy(x);
        page->ydpi = tidy(y);
    }
    page->image = normalizedImage(image);
    return page;
}

} // namespace billscan
