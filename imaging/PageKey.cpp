#include "PageKey.h"

#include "ImagingError.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <tiffio.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace billscan {

namespace {

// Bumped when what goes into a key changes, so older keys no longer match.
constexpr char kKeyVersion[] = "page-key 1\n";

// SHA-256 through the system's crypto library, which uses the processor's
// hashing instructions where it has them: Qt's own runs at about an eighth
// of the speed, and every JPEG page of an export is hashed to find what was
// prepared for it.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new())
    {
        if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes) { EVP_DigestUpdate(context_, bytes.data(), size_t(bytes.size())); }
    QByteArray result()
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()), &size);
        digest.truncate(qsizetype(size));
        return digest;
    }

private:
    EVP_MD_CTX* context_;
};

template <typename T>
void addField(Sha256& hash, TIFF* tif, ttag_t tag, const char* name)
{
    T value{};
    if (TIFFGetFieldDefaulted(tif, tag, &value))
        hash.addData(QByteArray(name) + '=' + QByteArray::number(value) + '\n');
}

void addFloatField(Sha256& hash, TIFF* tif, ttag_t tag, const char* name)
{
    float value = 0;
    if (TIFFGetField(tif, tag, &value))
        hash.addData(QByteArray(name) + '=' + QByteArray::number(double(value), 'g', 9) + '\n');
}

void addBlobField(Sha256& hash, TIFF* tif, ttag_t tag, const char* name)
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
    Sha256 hash;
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
    Sha256 hash;
    hash.addData(QByteArrayView(kKeyVersion));
    hash.addData(QByteArrayView("file\n"));
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw ImagingError(kImagCorrupt, path, file.errorString());
        if (got == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), qsizetype(got)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray sha256Of(std::initializer_list<QByteArrayView> parts)
{
    Sha256 hash;
    for (QByteArrayView part : parts)
        hash.addData(part);
    return hash.result();
}

} // namespace billscan
