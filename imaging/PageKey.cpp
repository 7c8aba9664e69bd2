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

// The directory facts go into a key as lines of text, before the data.
template <typename T>
void addField(QByteArray& head, TIFF* tif, ttag_t tag, const char* name)
{
    T value{};
    if (TIFFGetFieldDefaulted(tif, tag, &value))
        head += QByteArray(name) + '=' + QByteArray::number(value) + '\n';
}

void addFloatField(QByteArray& head, TIFF* tif, ttag_t tag, const char* name)
{
    float value = 0;
    if (TIFFGetField(tif, tag, &value))
        head += QByteArray(name) + '=' + QByteArray::number(double(value), 'g', 9) + '\n';
}

void addBlobField(QByteArray& head, TIFF* tif, ttag_t tag, const char* name)
{
    uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, tag, &size, &data) && data && size > 0) {
        head += QByteArray(name) + '=' + QByteArray::number(size) + '\n';
        head += QByteArrayView(static_cast<const char*>(data), qsizetype(size));
    }
}

// What a key hashes before the page's data: the version and the directory
// entries that change how the data looks. A few hundred bytes.
QByteArray directoryHead(TIFF* tif)
{
    QByteArray head(kKeyVersion);
    addField<uint32_t>(head, tif, TIFFTAG_IMAGEWIDTH, "width");
    addField<uint32_t>(head, tif, TIFFTAG_IMAGELENGTH, "height");
    addField<uint32_t>(head, tif, TIFFTAG_ROWSPERSTRIP, "rowsperstrip");
    static const std::pair<ttag_t, const char*> kShortFields[] = {
        {TIFFTAG_BITSPERSAMPLE, "bits"},     {TIFFTAG_SAMPLESPERPIXEL, "samples"},
        {TIFFTAG_COMPRESSION, "compression"}, {TIFFTAG_PHOTOMETRIC, "photometric"},
        {TIFFTAG_ORIENTATION, "orientation"}, {TIFFTAG_PLANARCONFIG, "planar"},
        {TIFFTAG_FILLORDER, "fillorder"},     {TIFFTAG_PREDICTOR, "predictor"},
        {TIFFTAG_RESOLUTIONUNIT, "resunit"},
    };
    for (const auto& [tag, name] : kShortFields)
        addField<uint16_t>(head, tif, tag, name);
    addFloatField(head, tif, TIFFTAG_XRESOLUTION, "xres");
    addFloatField(head, tif, TIFFTAG_YRESOLUTION, "yres");
    uint32_t group4 = 0;
    if (TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &group4))
        head += QByteArray("g4options=") + QByteArray::number(group4) + '\n';
    uint16_t sub1 = 0, sub2 = 0;
    if (TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub1, &sub2))
        head += QByteArray("subsampling=") + QByteArray::number(sub1) + 'x' + QByteArray::number(sub2) + '\n';
    addBlobField(head, tif, TIFFTAG_JPEGTABLES, "jpegtables");
    uint16_t photometric = 0;
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && bits <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const qsizetype bytes = qsizetype(sizeof(uint16_t)) << bits;
        for (const uint16_t* channel : {red, green, blue})
            head += QByteArrayView(reinterpret_cast<const char*>(channel), bytes);
    }
    return head;
}

// What a key hashes for each strip or tile: its length, then its bytes.
void addChunk(Sha256& hash, QByteArrayView chunk)
{
    hash.addData(QByteArray::number(chunk.size()) + '\n');
    hash.addData(chunk);
}

} // namespace

QString tiffPageKey(const TiffHandle& tiff, const QString& path)
{
    TIFF* tif = tiff.get();
    Sha256 hash;
    hash.addData(directoryHead(tif));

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
        addChunk(hash, QByteArrayView(buffer.data(), qsizetype(got)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

PendingPageKey tiffPageKey(const TiffHandle& tiff, const QString& path, const QByteArray& strip)
{
    TIFF* tif = tiff.get();
    uint64_t* counts = nullptr;
    const bool oneStrip = !TIFFIsTiled(tif) && TIFFNumberOfStrips(tif) == 1
        && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts && counts[0] > 0
        && counts[0] == uint64_t(strip.size());
    // Not the page's whole data: read the way every key is.
    if (!oneStrip)
        return PendingPageKey(tiffPageKey(tiff, path));
    return PendingPageKey(directoryHead(tif), strip);
}

namespace {

QString fileKey(const QString& path, QByteArrayView kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImagingError(kImagFileNotFound, path, file.errorString());
    Sha256 hash;
    hash.addData(QByteArrayView(kKeyVersion));
    hash.addData(kind);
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

} // namespace

QString filePageKey(const QString& path)
{
    return fileKey(path, "file\n");
}

QString billFileKey(const QString& path)
{
    return fileKey(path, "bill file\n");
}

PendingPageKey::PendingPageKey(QString key) : key_(std::move(key)) {}

PendingPageKey::PendingPageKey(QByteArray head, QByteArray strip) : head_(std::move(head)), strip_(std::move(strip)) {}

QString PendingPageKey::key() const
{
    if (head_.isEmpty())
        return key_;
    Sha256 hash;
    hash.addData(head_);
    addChunk(hash, strip_);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace billscan
