#include "PageKey.h"

#include "ImagingError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <tiffio.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace billscan {

namespace {

// Bumped when what goes into a key changes, so older keys no longer match.
constexpr char kKeyVersion[] = "page-key 1\n";

template <typename T>
void addField(QCryptographicHash& hash, TIFF* tif, ttag_t tag, const char* name)
{
    T value{};
    if (TIFFGetFieldDefaulted(tif, tag, &value))
        hash.addData(QByteArray(name) + '=' + QByteArray::number(value) + '\n');
}

void addFloatField(QCryptographicHash& hash, TIFF* tif, ttag_t tag, const char* name)
{
    float value = 0;
    if (TIFFGetField(tif, tag, &value))
        hash.addData(QByteArray(name) + '=' + QByteArray::number(double(value), 'g', 9) + '\n');
}

void addBlobField(QCryptographicHash& hash, TIFF* tif, ttag_t tag, const char* name)
{
    uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, tag, &size, &data) && data && size > 0) {
        hash.addData(QByteArray(name) + '=' + QByteArray::number(size) + '\n');
        hash.addData(QByteArrayView(static_cast<const char*>(data), qsizetype(size)));
    }
}

} // namespace

QString tiffPageKey(const TiffHandle& tiff, const QString& path)
{
    TIFF* tif = tiff.get();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kKeyVersion));
    addField<uint32_t>(hash, tif, TIFFTAG_IMAGEWIDTH, "width");
    addField<uint32_t>(hash, tif, TIFFTAG_IMAGELENGTH, "height");
    addField<uint32_t>(hash, tif, TIFFTAG_ROWSPERSTRIP, "rowsperstrip");
    static const std::pair<ttag_t, const char*> kShortFields[] = {
        {TIFFTAG_BITSPERSAMPLE, "bits"},     {TIFFTAG_SAMPLESPERPIXEL, "samples"},
        {TIFFTAG_COMPRESSION, "compression"}, {TIFFTAG_PHOTOMETRIC, "photometric"},
        {TIFFTAG_ORIENTATION, "orientation"}, {TIFFTAG_PLANARCONFIG, "planar"},
        {TIFFTAG_FILLORDER, "fillorder"},     {TIFFTAG_PREDICTOR, "predictor"},
        {TIFFTAG_RESOLUTIONUNIT, "resunit"},
    };
    for (const auto& [tag, name] : kShortFields)
        addField<uint16_t>(hash, tif, tag, name);
    addFloatField(hash, tif, TIFFTAG_XRESOLUTION, "xres");
    addFloatField(hash, tif, TIFFTAG_YRESOLUTION, "yres");
    uint32_t group4 = 0;
    if (TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &group4))
        hash.addData(QByteArray("g4options=") + QByteArray::number(group4) + '\n');
    uint16_t sub1 = 0, sub2 = 0;
    if (TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub1, &sub2))
        hash.addData(QByteArray("subsampling=") + QByteArray::number(sub1) + 'x' + QByteArray::number(sub2) + '\n');
    addBlobField(hash, tif, TIFFTAG_JPEGTABLES, "jpegtables");
    uint16_t photometric = 0;
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && bits <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const qsizetype bytes = qsizetype(sizeof(uint16_t)) << bits;
        for (const uint16_t* channel : {red, green, blue})
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(channel), bytes));
    }

    // The data as stored, strip by strip (or tile by tile): no decoding.
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        throw ImagingError(kImagCorrupt, path, QStringLiteral("the page has no data"));
    std::vector<char> buffer;
    // A count from a damaged header is checked before a buffer of its size
    // is made: a few bytes of file could otherwise claim a gigabyte.
    const uint64_t fileSize = uint64_t(std::max<qint64>(QFileInfo(path).size(), 0));
    for (uint32_t i = 0; i < chunks; ++i) {
        if (counts[i] > (uint64_t(1) << 30) || counts[i] > fileSize)
            throw ImagingError(kImagCorrupt, path, QStringLiteral("the page claims more data than a page has"));
        buffer.resize(size_t(counts[i]));
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, buffer.data(), tmsize_t(buffer.size()))
                                   : TIFFReadRawStrip(tif, i, buffer.data(), tmsize_t(buffer.size()));
        if (got < 0 || uint64_t(got) != counts[i])
            throw ImagingError(kImagCorrupt, path, QStringLiteral("the page's data is cut short"));
        hash.addData(QByteArray::number(qint64(got)) + '\n');
        hash.addData(QByteArrayView(buffer.data(), qsizetype(got)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString filePageKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImagingError(kImagFileNotFound, path, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(kKeyVersion));
    hash.addData(QByteArrayView("file\n"));
    if (!hash.addData(&file))
        throw ImagingError(kImagCorrupt, path, file.errorString());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace billscan
