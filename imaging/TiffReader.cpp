#include "TiffReader.h"

#include "ImageLimits.h"
#include "ImagingError.h"
#include "JpegTranscode.h"
#include "TiffDirectory.h"
#include "TiffHandle.h"

#include <QFileInfo>


#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace billscan {

namespace {

using RowSink = std::function<void(uint32_t row, const uint8_t* data)>;

// Adds libtiff's own message in brackets when the handle has one. An empty handle may be passed
// where none is at hand.
[[noreturn]] void fail(int code, const QString& path, const QString& what, const TiffHandle& tiff)
{
    const QString message = tiff.message();
    throw ImagingError(code, path, message.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, message));
}

TiffHandle openForReading(const QString& path)
{
    // No memory mapping: a file that shrinks under a mapping (another program
    // rewriting it) would kill the process with SIGBUS instead of failing a read.
    TiffHandle tiff = TiffHandle::openFile(path, "rm");
    if (!tiff)
        fail(kImagCorrupt, path, QStringLiteral("not a readable TIFF file"), tiff);
    return tiff;
}

// Resolution in dots per inch; kDefaultDpi where the file has none usable.
void readResolution(TIFF* tif, double& xdpi, double& ydpi)
{
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr);
    const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Set before the tests, so that each early return leaves the default in both values.
    xdpi = ydpi = kDefaultDpi;
    if (unit == RESUNIT_NONE) // an aspect ratio only
        return;
    const double toInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    // Rejects NaN and infinity as well as values out of range. A missing tag is passed as 0 and
    // fails here too.
    const auto usable = [](double v) { return std::isfinite(v) && v >= 1.0 && v <= 100000.0; };
    // 300 dpi stored as 118.11 per cm comes back as 299.9994; keep the integer
    // so page sizes computed from it stay exact.
    const auto tidy = [](double v) {
        const double r = std::round(v);
        return std::abs(v - r) < 0.01 ? r : v;
    };
    double x = hasX ? tidy(xr * toInch) : 0.0;
    double y = hasY ? tidy(yr * toInch) : 0.0;
    if (!usable(x) && !usable(y))
        return;
    // One usable axis serves for both: 0 by 300 becomes 300 by 300.
    if (!usable(x))
        x = y;
    if (!usable(y))
        y = x;
    xdpi = x;
    ydpi = y;
}

// Feeds every decoded row of the current directory to sink, in order. When
// direct is given (strips whose rows have exactly the target's line length),
// strips are decoded straight into it instead: the common scanner formats
// then cost no copy at all.
bool readRows(TIFF* tif, const TiffDirectory& d, const RowSink& sink, uint8_t* direct = nullptr,
              qsizetype directStride = 0, std::vector<uint8_t>* scratch = nullptr)
{
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0)
        return false;
    if (!d.tiled) {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        if (rowsPerStrip == 0 || rowsPerStrip > d.height)
            rowsPerStrip = d.height;
        if (TIFFNumberOfStrips(tif) < (d.height + rowsPerStrip - 1) / rowsPerStrip)
            return false;
        const bool toDirect = direct && directStride == scanline;
        std::vector<uint8_t> own;
        std::vector<uint8_t>& buffer = scratch ? *scratch : own;
        if (!toDirect && buffer.size() < size_t(scanline) * rowsPerStrip)
            buffer.resize(size_t(scanline) * rowsPerStrip);
        tstrip_t strip = 0;
        for (uint32_t y = 0; y < d.height; y += rowsPerStrip, ++strip) {
            const uint32_t rows = std::min(rowsPerStrip, d.height - y);
            const tmsize_t want = scanline * tmsize_t(rows);
            uint8_t* target = toDirect ? direct + qsizetype(y) * directStride : buffer.data();
            if (TIFFReadEncodedStrip(tif, strip, target, want) != want)
                return false;
            if (!toDirect) {
                for (uint32_t r = 0; r < rows; ++r)
                    sink(y + r, target + size_t(r) * scanline);
            }
        }
        return true;
    }

    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const uint32_t bitsPerPixel = uint32_t(d.bitsPerSample) * d.samplesPerPixel;
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    if (tileWidth == 0 || tileHeight == 0 || tileSize <= 0 || tileRow <= 0
        || (uint64_t(tileWidth) * bitsPerPixel) % 8 != 0
        || tileHeight > d.height + 65536u || !tileFitsPage(tileSize, qint64(scanline) * d.height))
        return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    std::vector<uint8_t> band(size_t(scanline) * std::min(tileHeight, d.height));
    for (uint32_t ty = 0; ty < d.height; ty += tileHeight) {
        const uint32_t rows = std::min(tileHeight, d.height - ty);
        for (uint32_t tx = 0; tx < d.width; tx += tileWidth) {
            if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                return false;
            const tmsize_t offset = tmsize_t(uint64_t(tx) * bitsPerPixel / 8);
            const tmsize_t length = std::min(tileRow, scanline - offset);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + size_t(r) * scanline + offset,
                            tile.data() + size_t(r) * tileRow, size_t(length));
        }
        for (uint32_t r = 0; r < rows; ++r)
            sink(ty + r, band.data() + size_t(r) * scanline);
    }
    return true;
}

// Sample i of a row of bps-bit samples, scaled to 0..255.
inline uint8_t sample8(const uint8_t* row, size_t i, int bps)
{
    switch (bps) {
    case 8:
        return row[i];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2); // libtiff already swapped to host order
        // The high byte is enough: 0xABCD becomes 0xAB.
        return uint8_t(v >> 8);
    }
    default: {
        // Serves 1, 2 and 4 bits, where a sample never crosses a byte. Sample 1 at 4 bits starts
        // at bit 4, is shifted by 8 - 4 - 4 = 0 and masked with 15. Scaling by 255 / mask makes
        // the highest value full white: at 2 bits the values 0 to 3 become 0, 85, 170 and 255.
        const size_t bit = i * size_t(bps);
        const unsigned mask = (1u << bps) - 1;
        const unsigned v = (row[bit >> 3] >> (8 - bps - int(bit & 7))) & mask;
        return uint8_t(v * 255 / mask);
    }
    }
}

// Flattens a sample onto a white background.
inline uint8_t onWhite(unsigned c, unsigned a, bool associated)
{
    // A premultiplied sample already contains its share of alpha, so white is simply added: 50 at
    // alpha 128 gives 50 + 127 = 177. The limit catches files whose sample is larger than its
    // alpha.
    if (associated)
        return uint8_t(std::min(255u, c + 255u - a));
    // The same pixel stored unmultiplied is 100 at alpha 128: (12800 + 32385 + 127) / 255 = 177.
    // The 127 rounds to the nearest value.
    return uint8_t((c * a + 255u * (255u - a) + 127u) / 255u);
}

QImage readBilevel(TIFF* tif, const TiffDirectory& d, bool& ok)
{
    QImage image(int(d.width), int(d.height), QImage::Format_Mono);
    // A failed allocation returns with ok still false as the caller set it, so the page is
    // reported as undecodable. The other readers do likewise.
    if (image.isNull())
        return image;
    // Index 0 is white and 1 is black, the sense of a fax page. Files with black as 0 are inverted
    // below to fit this table.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // The bytes that hold pixels, without the padding of the image line: 1001 pixels take 126
    // bytes, while the line has 128.
    const size_t bytes = (d.width + 7) / 8;
    const bool invert = d.photometric == PHOTOMETRIC_MINISBLACK;
    ok = readRows(tif, d, [&](uint32_t y, const uint8_t* src) {
        uint8_t* dst = image.scanLine(int(y));
        if (invert) {
            for (size_t i = 0; i < bytes; ++i)
                dst[i] = uint8_t(~src[i]);
        } else {
            std::memcpy(dst, src, bytes);
        }
    });
    return image;
}

QImage readGrey(TIFF* tif, const TiffDirectory& d, bool& ok)
{
    QImage image(int(d.width), int(d.height), QImage::Format_Grayscale8);
    if (image.isNull())
        return image;
    const int spp = d.samplesPerPixel;
    const int bps = d.bitsPerSample;
    const bool invert = d.photometric == PHOTOMETRIC_MINISWHITE;
    const bool alpha = d.hasAlpha && spp >= 2;
    // The stored samples are already in the image's format, so readRows may write straight into
    // it. The row function is the fallback for padded lines.
    if (bps == 8 && spp == 1 && !invert) {
        ok = readRows(
            tif, d,
            [&](uint32_t y, const uint8_t* src) { std::memcpy(image.scanLine(int(y)), src, d.width); },
            image.bits(), image.bytesPerLine());
        return image;
    }
    ok = readRows(tif, d, [&](uint32_t y, const uint8_t* src) {
        uint8_t* dst = image.scanLine(int(y));
        for (uint32_t x = 0; x < d.width; ++x) {
            unsigned v = sample8(src, size_t(x) * spp, bps);
            // Inverted before flattening, because onWhite takes 255 as white.
            if (invert)
                v = 255 - v;
            if (alpha)
                v = onWhite(v, sample8(src, size_t(x) * spp + 1, bps), d.associatedAlpha);
            dst[x] = uint8_t(v);
        }
    });
    return image;
}

QImage readRgb(TIFF* tif, const TiffDirectory& d, int spp, bool& ok)
{
    QImage image(int(d.width), int(d.height), QImage::Format_RGB888);
    if (image.isNull())
        return image;
    const int bps = d.bitsPerSample;
    // The sample count is a parameter because JPEG pages in YCbCr come here too, once libjpeg has
    // been told to deliver RGB.
    if (bps == 8 && spp == 3) {
        const size_t bytes = size_t(d.width) * 3;
        ok = readRows(
            tif, d,
            [&](uint32_t y, const uint8_t* src) { std::memcpy(image.scanLine(int(y)), src, bytes); },
            image.bits(), image.bytesPerLine());
        return image;
    }
    const bool alpha = d.hasAlpha && spp >= 4;
    ok = readRows(tif, d, [&](uint32_t y, const uint8_t* src) {
        uint8_t* dst = image.scanLine(int(y));
        for (uint32_t x = 0; x < d.width; ++x) {
            // Steps by all samples of a pixel, so extra ones are skipped. The fourth is used just
            // when the directory declares it as alpha.
            const size_t s = size_t(x) * spp;
            const unsigned a = alpha ? sample8(src, s + 3, bps) : 255;
            for (int c = 0; c < 3; ++c) {
                const unsigned v = sample8(src, s + c, bps);
                dst[3 * x + c] = alpha ? onWhite(v, a, d.associatedAlpha) : uint8_t(v);
            }
        }
    });
    return image;
}

QImage readPalette(TIFF* tif, const TiffDirectory& d, bool& ok)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
        return {};
    // A map has one entry for each possible pixel value: 4 bits give 16, 8 bits give 256.
    const int entries = 1 << d.bitsPerSample;
    if (entries == 2) {
        // A two-entry black/white map is a bilevel page in disguise.
        const auto level = [](uint16_t r, uint16_t g, uint16_t b) {
            return (r == 0 && g == 0 && b == 0) ? 0 : (r == g && g == b && r >= 255) ? 1 : -1;
        };
        const int first = level(red[0], green[0], blue[0]);
        const int second = level(red[1], green[1], blue[1]);
        if (first >= 0 && second >= 0 && first != second) {
            TiffDirectory bilevel = d;
            // Index 0 white means white is stored as 0. The change is made in a copy, so the
            // caller's directory still says palette and passThroughG4 returns nothing for such a
            // page.
            bilevel.photometric = first == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            return readBilevel(tif, bilevel, ok);
        }
    }
    // Some old writers stored 8-bit colour maps; scale only real 16-bit ones.
    bool eightBitMap = true;
    // One component of 256 or more anywhere proves a 16-bit map. Then 65535 is shifted down to
    // 255; in an 8-bit map 255 is kept, as a shift would turn the whole page black.
    for (int i = 0; i < entries; ++i)
        eightBitMap = eightBitMap && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    std::vector<QRgb> colours(static_cast<size_t>(entries));
    bool grey = true;
    for (int i = 0; i < entries; ++i) {
        const auto c8 = [&](uint16_t v) { return eightBitMap ? int(v) : int(v >> 8); };
        colours[size_t(i)] = qRgb(c8(red[i]), c8(green[i]), c8(blue[i]));
        // Compared after scaling to 8 bits, so components that differ just in the low byte still
        // count as grey and the page takes one byte per pixel, not three.
        grey = grey && c8(red[i]) == c8(green[i]) && c8(green[i]) == c8(blue[i]);
    }
    const int bps = d.bitsPerSample;
    // Unpacks like sample8 but without scaling, since the value is an index into colours.
    const auto index = [&](const uint8_t* src, uint32_t x) {
        if (bps == 8)
            return int(src[x]);
        const size_t bit = size_t(x) * bps;
        return int((src[bit >> 3] >> (8 - bps - int(bit & 7))) & ((1u << bps) - 1));
    };
    QImage image(int(d.width), int(d.height),
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull())
        return image;
    ok = readRows(tif, d, [&](uint32_t y, const uint8_t* src) {
        uint8_t* dst = image.scanLine(int(y));
        for (uint32_t x = 0; x < d.width; ++x) {
            const QRgb c = colours[size_t(index(src, x))];
            if (grey) {
                dst[x] = uint8_t(qRed(c));
            } else {
                dst[3 * x] = uint8_t(qRed(c));
                dst[3 * x + 1] = uint8_t(qGreen(c));
                dst[3 * x + 2] = uint8_t(qBlue(c));
            }
        }
    });
    return image;
}

// Everything else libtiff can decode (old-style JPEG, CMYK, separate planes,
// subsampled YCbCr without JPEG, ...) goes through its RGBA reader: slower,
// but these are rare in bill batches.
QImage readViaRgba(TIFF* tif, const TiffDirectory& d, const QString& path, const TiffHandle& tiff)
{
    char reason[1024] = {};
    // Asks first whether libtiff can convert the page, as the answer comes with a reason to put
    // into the error.
    if (!TIFFRGBAImageOK(tif, reason))
        fail(kImagCorrupt, path, QStringLiteral("unsupported TIFF variant: %1").arg(reason), tiff);
    std::vector<uint32_t> raster(size_t(d.width) * d.height);
    // The top-left orientation makes the first raster row the top of the page, which the copy
    // below relies on; libtiff's plain call delivers the bottom row first.
    if (!TIFFReadRGBAImageOriented(tif, d.width, d.height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return {};
    // With one sample besides alpha the three channels are equal, so red alone is stored.
    const bool grey = (d.photometric == PHOTOMETRIC_MINISBLACK
                       || d.photometric == PHOTOMETRIC_MINISWHITE)
        && d.samplesPerPixel - (d.hasAlpha ? 1 : 0) == 1;
    QImage image(int(d.width), int(d.height),
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (image.isNull())
        return image;
    // The RGBA reader premultiplies alpha, so flattening onto white is c + (255 - a).
    for (uint32_t y = 0; y < d.height; ++y) {
        const uint32_t* src = raster.data() + size_t(y) * d.width;
        uint8_t* dst = image.scanLine(int(y));
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint32_t p = src[x];
            const unsigned a = TIFFGetA(p);
            const auto c = [a](unsigned v) { return onWhite(v, a, true); };
            if (grey) {
                dst[x] = c(TIFFGetR(p));
            } else {
                dst[3 * x] = c(TIFFGetR(p));
                dst[3 * x + 1] = c(TIFFGetG(p));
                dst[3 * x + 2] = c(TIFFGetB(p));
            }
        }
    }
    return image;
}

// The page's G4 bytes, when they can be copied into another file as they are:
// one strip, white as 0 (so a coded black run is black), no uncompressed mode.
// raw, when given, gets the strip as the file has it (before its bits are
// put in order).
QByteArray passThroughG4(TIFF* tif, const TiffDirectory& d, QByteArray* raw = nullptr)
{
    // An inverted or tiled page, or one in several strips, gives an empty result, and the caller
    // must do without the stored code.
    if (d.compression != COMPRESSION_CCITTFAX4 || d.photometric != PHOTOMETRIC_MINISWHITE
        || d.tiled || d.bitsPerSample != 1 || d.samplesPerPixel != 1
        || TIFFNumberOfStrips(tif) != 1)
        return {};
    uint32_t options = 0;
    if (TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &options) && (options & GROUP4OPT_UNCOMPRESSED))
        return {};
    uint64_t* byteCounts = nullptr;
    // An empty strip is refused, and one above 1 GiB too, before its size is used for an
    // allocation.
    if (!TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) || !byteCounts
        || byteCounts[0] == 0 || byteCounts[0] > (uint64_t(1) << 30))
        return {};
    QByteArray data(qsizetype(byteCounts[0]), Qt::Uninitialized);
    const tmsize_t got = TIFFReadRawStrip(tif, 0, data.data(), data.size());
    if (got != data.size())
        return {};
    if (raw)
        *raw = data;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    // Files may store the first pixel in the lowest bit. Each byte is mirrored then, 0x01 becoming
    // 0x80, because StoredPage promises the highest bit first.
    if (fillOrder == FILLORDER_LSB2MSB)
        TIFFReverseBits(reinterpret_cast<uint8_t*>(data.data()), data.size());
    return data;
}

// Refuses a page whose header claims more pixels than its stored data can
// hold (a forged or damaged directory), before the page is allocated.
void checkStoredSize(TIFF* tif, const TiffDirectory& d, const QString& path, qint64 fileSize)
{
    // Nothing decodes it, and the rows' buffer would be allocated first.
    if (!TIFFIsCODECConfigured(d.compression))
        fail(kImagCorrupt, path, QStringLiteral("the page's coding %1 is not one that can be read").arg(d.compression),
             TiffHandle());
    double limit = 0;
    switch (d.compression) {
    case COMPRESSION_NONE: limit = expansion::kNone; break;
    case COMPRESSION_PACKBITS: limit = expansion::kPackBits; break;
    case COMPRESSION_LZW: limit = expansion::kLzw; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: limit = expansion::kDeflate; break;
    case COMPRESSION_JPEG: limit = expansion::kJpeg; break;
    default: break;
    }
    const bool ccitt = d.compression == COMPRESSION_CCITTRLE || d.compression == COMPRESSION_CCITTRLEW
        || d.compression == COMPRESSION_CCITTFAX3 || d.compression == COMPRESSION_CCITTFAX4;
    qint64 stored = 0;
    uint64_t* counts = nullptr;
    const uint32_t pieces = d.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if ((limit > 0 || ccitt)
        && TIFFGetField(tif, d.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        for (uint32_t i = 0; i < pieces && stored < fileSize; ++i)
            stored += qint64(std::min<uint64_t>(counts[i], uint64_t(fileSize)));
        stored = std::min(stored, fileSize);
    }
    const qint64 decoded = qint64(d.width) * d.height * d.samplesPerPixel * d.bitsPerSample / 8;
    checkPageSize(path, d.width, d.height, decoded, stored, (limit > 0 && counts) ? limit : 0.0);
    // A coded fax line takes at least one bit.
    if (ccitt && counts && stored * 8 < qint64(d.height))
        fail(kImagCorrupt, path, QStringLiteral("the page's fax data is shorter than its %1 lines").arg(d.height), TiffHandle());
}

} // namespace

// For callers that hold an open file themselves; it checks whichever directory is current.
void checkTiffPageSize(TIFF* tif, const QString& path, qint64 fileSize)
{
    checkStoredSize(tif, readTiffDirectory(tif), path, fileSize);
}

int countTiffPages(const TiffHandle& tiff, const QString& path)
{
    const int warned = tiff.warnings();
    const tdir_t count = TIFFNumberOfDirectories(tiff.get());
    // The count stops where the chain of pages breaks and says nothing of
    // it; the handle has the error, or a warning (a page that points back
    // at an earlier one: the pages after it are in the file, out of reach).
    // A short count would export a bill short.
    if (tiff.hasError() || tiff.warnings() > warned)
        fail(kImagCorrupt, path, QStringLiteral("the chain of pages is damaged after page %1").arg(count), tiff);
    if (count == 0)
        fail(kImagCorrupt, path, QStringLiteral("TIFF file has no pages"), tiff);
    return int(std::min<tdir_t>(count, 1'000'000));
}

TiffHandle openTiffForReading(const QString& path)
{
    return openForReading(path);
}

int tiffPageCount(const QString& path)
{
    // The temporary handle lives until the count is returned and then closes the file.
    return countTiffPages(openForReading(path), path);
}

namespace {

// Opens the file at page pageNumber, with that page's directory read and its
// claimed size checked against the data it has.
TiffHandle openPage(const QString& path, int pageNumber, TiffDirectory& d)
{
    TiffHandle tiff = openForReading(path);
    TIFF* tif = tiff.get();
    const tdir_t count = TIFFNumberOfDirectories(tif);
    // Values below 1 are tested before the cast, since a negative number would become a large
    // unsigned one.
    if (pageNumber < 1 || tdir_t(pageNumber) > count)
        fail(kImagNoSuchPage, path,
             QStringLiteral("page %1 requested, the file has %2").arg(pageNumber).arg(count),
             tiff);
    // Pages count from 1 and libtiff's directories from 0, so page 3 is directory 2. The tags can
    // be read just after this call, as they belong to the current directory.
    if (!TIFFSetDirectory(tif, tdir_t(pageNumber - 1)))
        fail(kImagCorrupt, path, QStringLiteral("cannot read page %1").arg(pageNumber), tiff);
    d = readTiffDirectory(tif);
    checkStoredSize(tif, d, path, QFileInfo(path).size());
    return tiff;
}

// The raw bytes of the page's only strip; empty when it cannot be read whole.
QByteArray rawStrip(TIFF* tif)
{
    // Unlike passThroughG4 this leaves the bit order alone, because a JPEG stream is a sequence of
    // bytes.
    uint64_t* byteCounts = nullptr;
    if (TIFFNumberOfStrips(tif) != 1 || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) || !byteCounts
        || byteCounts[0] == 0 || byteCounts[0] > (uint64_t(1) << 30))
        return {};
    QByteArray data(qsizetype(byteCounts[0]), Qt::Uninitialized);
    if (TIFFReadRawStrip(tif, 0, data.data(), data.size()) != data.size())
        return {};
    return data;
}

} // namespace

std::optional<StoredPage> storedCurrentTiffPage(const TiffHandle& tiff, const TiffDirectory& d, QByteArray* strip)
{
    TIFF* tif = tiff.get();
    // No value means that the data cannot be carried over as it is, which is no error: the page
    // may still be decodable. Tiles, separate planes and signed or floating samples are ruled out
    // for both codings.
    if (d.tiled || d.planar != PLANARCONFIG_CONTIG || d.sampleFormat == SAMPLEFORMAT_INT
        || d.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return std::nullopt;
    StoredPage page;
    page.width = int(d.width);
    page.height = int(d.height);
    readResolution(tif, page.xdpi, page.ydpi);
    if (d.compression == COMPRESSION_CCITTFAX4) {
        // The strip is handed out as the file has it, while page.data has its bits in order; the
        // two differ when the file stores the lowest bit first.
        page.data = passThroughG4(tif, d, strip);
        if (page.data.isEmpty())
            return std::nullopt;
        page.coding = StoredPage::Coding::G4;
        page.bitDepth = 1;
        return page;
    }
    // Grey as black-is-zero, colour as YCbCr: what DCTDecode gives back as
    // DeviceGray and DeviceRGB without further parameters.
    const bool grey = d.photometric == PHOTOMETRIC_MINISBLACK && d.samplesPerPixel == 1;
    const bool colour = d.photometric == PHOTOMETRIC_YCBCR && d.samplesPerPixel == 3;
    // Any other JPEG page, such as one stored as RGB or with white as 0, would come out in wrong
    // colours if copied, so it is left to decoding.
    if (d.compression != COMPRESSION_JPEG || d.bitsPerSample != 8 || !(grey || colour) || d.hasAlpha)
        return std::nullopt;
    const QByteArray raw = rawStrip(tif);
    // An error from earlier work on this handle also counts, so a doubtful file is not copied.
    if (raw.isEmpty() || tiff.hasError())
        return std::nullopt;
    uint32_t tablesSize = 0;
    void* tables = nullptr;
    QByteArray shared;
    // TIFF may keep the quantisation and Huffman tables once for the page, outside the strip. The
    // strip alone is then no complete JPEG stream, so the tables are merged in; without the tag,
    // shared stays empty.
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables && tablesSize > 0)
        shared = QByteArray(static_cast<const char*>(tables), qsizetype(tablesSize));
    page.coding = StoredPage::Coding::Jpeg;
    page.bitDepth = grey ? 8 : 24;
    page.data = mergeJpegTables(shared, raw);
    if (strip)
        *strip = raw;
    return page;
}

std::optional<StoredPage> readStoredTiffPage(const QString& path, int pageNumber)
{
    TiffDirectory d;
    const TiffHandle tiff = openPage(path, pageNumber, d);
    return storedCurrentTiffPage(tiff, d);
}

PagePtr decodeCurrentTiffPage(const TiffHandle& tiff, const TiffDirectory& d, const QString& path, int pageNumber)
{
    TIFF* tif = tiff.get();
    // A decoder that warns (a fax line of the wrong length, JPEG data that
    // ends early) has filled in pixels it did not read: the page is damaged.
    const int warningsBefore = tiff.warnings();

    auto page = std::make_shared<Page>();
    readResolution(tif, page->xdpi, page->ydpi);

    // The fast readers need unsigned whole-byte or evenly packed samples, interleaved by pixel.
    // With one sample per pixel the planar setting makes no difference, so separate planes are
    // accepted then.
    const int bps = d.bitsPerSample;
    const bool integer = d.sampleFormat == SAMPLEFORMAT_UINT || d.sampleFormat == SAMPLEFORMAT_VOID;
    const bool contiguous = d.planar == PLANARCONFIG_CONTIG || d.samplesPerPixel == 1;
    const bool whole = bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16;
    const bool direct = integer && contiguous && whole && d.compression != COMPRESSION_OJPEG;
    bool ok = false;
    bool attempted = true;
    QImage image;
    // 0xFFFF matches none of the cases, so a page unfit for the fast readers falls to the default
    // and the RGBA reader.
    switch (direct ? d.photometric : uint16_t(0xFFFF)) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // One bit with one sample stays bilevel. Other depths with at most one extra sample become
        // grey, and the rest, such as one bit with alpha, is left to the RGBA reader.
        if (bps == 1 && d.samplesPerPixel == 1)
            image = readBilevel(tif, d, ok);
        else if (bps != 1 && d.samplesPerPixel <= 2)
            image = readGrey(tif, d, ok);
        else
            attempted = false;
        break;
    case PHOTOMETRIC_RGB:
        if (d.samplesPerPixel >= 3 && (bps == 8 || bps == 16))
            image = readRgb(tif, d, d.samplesPerPixel, ok);
        else
            attempted = false;
        break;
    // The colour mode must be set before readRgb, because libtiff then counts a line as three full
    // bytes per pixel, and readRows takes its sizes from that.
    case PHOTOMETRIC_YCBCR:
        // Let libjpeg do the colour conversion and upsampling while decoding;
        // it is several times faster than libtiff's RGBA path.
        if (d.compression == COMPRESSION_JPEG && bps == 8 && d.samplesPerPixel == 3
            && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            image = readRgb(tif, d, 3, ok);
        else
            attempted = false;
        break;
    case PHOTOMETRIC_PALETTE:
        if (d.samplesPerPixel == 1 && bps <= 8)
            image = readPalette(tif, d, ok);
        else
            attempted = false;
        break;
    default:
        attempted = false;
        break;
    }
    // Reached when no fast reader fitted the page. One that tried and failed is not repeated here,
    // so its failure is reported below.
    if (!attempted) {
        image = readViaRgba(tif, d, path, tiff);
        ok = !image.isNull();
    }
    // Compared with the count at the start, so warnings about the header, given while opening, do
    // not condemn the page.
    if (!ok || image.isNull() || tiff.warnings() != warningsBefore)
        fail(kImagCorrupt, path, QStringLiteral("cannot decode page %1").arg(pageNumber), tiff);

    // A bilevel page takes its stored code along with the pixels where passThroughG4 allows it;
    // otherwise g4Data stays empty.
    if (image.format() == QImage::Format_Mono)
        page->g4Data = passThroughG4(tif, d);
    page->image = std::move(image);
    return page;
}

void checkCurrentTiffPageDecodes(const TiffHandle& tiff, const TiffDirectory& d, const QString& path, int pageNumber)
{
    const bool bilevel = d.bitsPerSample == 1 && d.samplesPerPixel == 1 && !d.tiled
        && (d.photometric == PHOTOMETRIC_MINISWHITE || d.photometric == PHOTOMETRIC_MINISBLACK);
    if (!bilevel) {
        (void)decodeCurrentTiffPage(tiff, d, path, pageNumber);
        return;
    }
    const int warningsBefore = tiff.warnings();
    // Decoded into the same room each time on this thread: a page's worth
    // of fresh memory a page, zeroed and faulted in, cost about as much as
    // the decoding.
    thread_local std::vector<uint8_t> room;
    const bool ok = readRows(tiff.get(), d, [](uint32_t, const uint8_t*) {}, nullptr, 0, &room);
    if (!ok || tiff.warnings() != warningsBefore)
        fail(kImagCorrupt, path, QStringLiteral("cannot decode page %1").arg(pageNumber), tiff);
}

namespace {

// The file opened anew at the page whose directory lies at directoryOffset,
// its size checked as a reader walking to it checks it.
std::pair<TiffHandle, TiffDirectory> openPageAt(const QString& path, uint64_t directoryOffset, int pageNumber)
{
    TiffHandle tiff = openForReading(path);
    if (!TIFFSetSubDirectory(tiff.get(), directoryOffset))
        fail(kImagCorrupt, path, QStringLiteral("cannot read page %1").arg(pageNumber), tiff);
    const TiffDirectory d = readTiffDirectory(tiff.get());
    checkStoredSize(tiff.get(), d, path, QFileInfo(path).size());
    return {std::move(tiff), d};
}

} // namespace

void checkTiffPageDecodesAt(const QString& path, uint64_t directoryOffset, int pageNumber)
{
    const auto [tiff, d] = openPageAt(path, directoryOffset, pageNumber);
    checkCurrentTiffPageDecodes(tiff, d, path, pageNumber);
}

PagePtr decodeTiffPageAt(const QString& path, uint64_t directoryOffset, int pageNumber)
{
    const auto [tiff, d] = openPageAt(path, directoryOffset, pageNumber);
    return decodeCurrentTiffPage(tiff, d, path, pageNumber);
}

PagePtr readTiffPage(const QString& path, int pageNumber)
{
    TiffDirectory d;
    // The handle must outlive the decoding, as it owns the TIFF pointer and collects the warnings;
    // it closes the file on return or when an error is thrown.
    const TiffHandle tiff = openPage(path, pageNumber, d);
    return decodeCurrentTiffPage(tiff, d, path, pageNumber);
}

} // namespace billscan
