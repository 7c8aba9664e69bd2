#include "TiffRotate.h"

#include "ImageLimits.h"

#include "ImagingError.h"
#include "JpegRotate.h"
#include "PageOps.h"
#include "Raster.h"
#include "TiffDirectory.h"
#include "TiffHandle.h"
#include "TiffReader.h"
#include "TiffTags.h"

#include "TempFiles.h"
#include "SystemFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace billscan {

namespace {

[[noreturn]] void fail(int code, const QString& path, const QString& what, const TiffHandle& tiff)
{
    const QString message = tiff.message();
    throw ImagingError(code, path, message.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, message));
}

// The file being rewritten, read one page after the other.
struct Source {
    QString path;
    TiffHandle tiff;
    qint64 size = 0;
    int page = 0;   // 1-based number of the current page

    TIFF* get() const { return tiff.get(); }
    [[noreturn]] void damaged(const QString& what) const
    {
        fail(kImagCorrupt, path, QStringLiteral("page %1: %2").arg(page).arg(what), tiff);
    }
};

// The new file, written into the temporary file beside the old one.
struct Target {
    QString path;
    SystemFile file;
    TiffHandle tiff;
    QString noError;   // the file's error text before anything failed

    explicit Target(const QString& p) : path(p), file(p), noError(file.errorString()) {}
    TIFF* get() const { return tiff.get(); }
    // Names the system's reason (a full disk, ...) where a write to the file
    // failed, and libtiff's where the failure was its own.
    [[noreturn]] void failed(int page) const
    {
        const QString reason = file.errorString();
        fail(kImagWriteFailed, path,
             reason == noError ? QStringLiteral("cannot write page %1").arg(page)
                               : QStringLiteral("cannot write page %1: %2").arg(page).arg(reason),
             tiff);
    }
};

// Codings whose decoded samples are plain pixels that libtiff can also
// code again (fax run lengths and the old NeXT and ThunderScan codings are
// read only; those pages are coded again as G4 or Deflate).
bool decodesToSamples(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
        return TIFFIsCODECConfigured(compression) == 1;
    default:
        return false;
    }
}

bool codesAgain(uint16_t compression)
{
    return decodesToSamples(compression) && compression != COMPRESSION_CCITTRLE
        && compression != COMPRESSION_CCITTRLEW && compression != COMPRESSION_NEXT
        && compression != COMPRESSION_THUNDERSCAN;
}

bool isFax(uint16_t compression)
{
    return compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// Fax pages in one strip, as a PDF can take them; others in strips of about
// 256 KB, small enough for a reader to fetch part of a page.
uint32_t rowsPerStrip(uint16_t compression, size_t rowBytes, uint32_t height)
{
    if (isFax(compression))
        return height;
    return uint32_t(std::clamp<size_t>((size_t(1) << 18) / std::max<size_t>(rowBytes, 1), 1, height));
}

// ---------------------------------------------------------------------------
// Pages copied as stored

void copyStoredPage(const Source& source, Target& target)
{
    TIFF* in = source.get();
    TIFF* out = target.get();
    if (!copyTiffTags(in, out, kTagsAll, false))
        target.failed(source.page);
    const bool tiled = TIFFIsTiled(in);
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    uint64_t* counts = nullptr;
    if (!TIFFGetField(in, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts || pieces == 0)
        source.damaged(QStringLiteral("the page has no image data"));
    std::vector<char> data;
    for (uint32_t i = 0; i < pieces; ++i) {
        // A count beyond the file is a damaged directory, not a strip to read.
        if (counts[i] == 0 || counts[i] > uint64_t(source.size))
            source.damaged(QStringLiteral("part %1 of the image data is missing").arg(i + 1));
        data.resize(size_t(counts[i]));
        const auto size = tmsize_t(counts[i]);
        if ((tiled ? TIFFReadRawTile(in, i, data.data(), size) : TIFFReadRawStrip(in, i, data.data(), size)) != size)
            source.damaged(QStringLiteral("the image data is cut short"));
        if ((tiled ? TIFFWriteRawTile(out, i, data.data(), size) : TIFFWriteRawStrip(out, i, data.data(), size))
            != size)
            target.failed(source.page);
    }
    if (!TIFFWriteDirectory(out))
        target.failed(source.page);
}

// ---------------------------------------------------------------------------
// The turned page

// Writes planes (one, or one a sample for separate planes) in strips and
// ends the page. Tags other than the layout are set by the caller.
void writePlanes(const Source& source, Target& target, const std::vector<Raster>& planes, uint16_t compression)
{
    TIFF* out = target.get();
    const Raster& first = planes.front();
    const size_t rowBytes = first.rowBytes();
    const uint32_t rows = rowsPerStrip(compression, rowBytes, first.height);
    if (!TIFFSetField(out, TIFFTAG_IMAGEWIDTH, first.width) || !TIFFSetField(out, TIFFTAG_IMAGELENGTH, first.height)
        || !TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows))
        target.failed(source.page);
    for (size_t p = 0; p < planes.size(); ++p) {
        for (uint32_t y = 0; y < first.height; y += rows) {
            const auto size = tmsize_t(rowBytes * std::min(rows, first.height - y));
            const tstrip_t strip = TIFFComputeStrip(out, y, uint16_t(p));
            // libtiff may swap bytes in place for the file's byte order; the
            // planes are not used again.
            if (TIFFWriteEncodedStrip(out, strip, const_cast<uint8_t*>(planes[p].row(y)), size) != size)
                target.failed(source.page);
        }
    }
    if (!TIFFWriteDirectory(out))
        target.failed(source.page);
}

// Decodes the current page into its planes as stored: samples as the file
// has them, without conversion.
std::vector<Raster> readPlanes(const Source& source, const TiffDirectory& f)
{
    TIFF* in = source.get();
    const bool separate = f.planar == PLANARCONFIG_SEPARATE && f.samplesPerPixel > 1;
    const int planeCount = separate ? f.samplesPerPixel : 1;
    std::vector<Raster> planes(static_cast<size_t>(planeCount));
    for (Raster& r : planes) {
        r.width = f.width;
        r.height = f.height;
        r.bitsPerPixel = f.bitsPerSample * (separate ? 1 : f.samplesPerPixel);
        r.bytes.resize(r.rowBytes() * r.height);
    }
    const size_t rowBytes = planes.front().rowBytes();
    if (TIFFScanlineSize64(in) != rowBytes)
        source.damaged(QStringLiteral("unexpected line length"));
    // A decoder that warns has filled in pixels it did not read.
    const int warnings = source.tiff.warnings();
    if (!f.tiled) {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rows);
        rows = std::clamp<uint32_t>(rows, 1, f.height);
        for (int p = 0; p < planeCount; ++p) {
            for (uint32_t y = 0; y < f.height; y += rows) {
                const auto size = tmsize_t(rowBytes * std::min(rows, f.height - y));
                if (TIFFReadEncodedStrip(in, TIFFComputeStrip(in, y, uint16_t(p)), planes[size_t(p)].row(y), size)
                    != size)
                    source.damaged(QStringLiteral("cannot decode the page"));
            }
        }
    } else {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(in);
        const tmsize_t tileRow = TIFFTileRowSize(in);
        const int bpp = planes.front().bitsPerPixel;
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || tileRow <= 0
            || (uint64_t(tileWidth) * bpp) % 8 != 0 || tileHeight > f.height + 65536u
            || !tileFitsPage(tileBytes, qint64(rowBytes) * f.height))
            source.damaged(QStringLiteral("implausible tiles"));
        std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
        for (int p = 0; p < planeCount; ++p) {
            for (uint32_t ty = 0; ty < f.height; ty += tileHeight) {
                for (uint32_t tx = 0; tx < f.width; tx += tileWidth) {
                    if (TIFFReadTile(in, tile.data(), tx, ty, 0, uint16_t(p)) < 0)
                        source.damaged(QStringLiteral("cannot decode the page"));
                    const size_t offset = size_t(uint64_t(tx) * bpp / 8);
                    const size_t length = std::min(size_t(tileRow), rowBytes - offset);
                    for (uint32_t r = 0; r < tileHeight && ty + r < f.height; ++r)
                        std::memcpy(planes[size_t(p)].row(ty + r) + offset, tile.data() + size_t(r) * size_t(tileRow),
                                    length);
                }
            }
        }
    }
    if (source.tiff.warnings() != warnings)
        source.damaged(QStringLiteral("cannot decode the page"));
    return planes;
}

// A page whose samples are plain pixels: turned as they are and coded the
// way they were (or as G4 / Deflate where libtiff cannot code that way).
void writeTurnedSamples(const Source& source, Target& target, const TiffDirectory& f, int turns)
{
    std::vector<Raster> planes = readPlanes(source, f);
    for (Raster& plane : planes)
        plane = turnedRaster(plane, turns);
    TIFF* out = target.get();
    const bool same = codesAgain(f.compression);
    const bool bilevel = f.bitsPerSample == 1 && f.samplesPerPixel == 1;
    const uint16_t compression = same ? f.compression : bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE;
    if (!copyTiffTags(source.get(), out, kTagsSamples | kTagsDescription | (same ? kTagsCoding : 0u), turns % 2 != 0))
        target.failed(source.page);
    if (!same) {
        const bool predict = !bilevel && (f.bitsPerSample == 8 || f.bitsPerSample == 16);
        if (!TIFFSetField(out, TIFFTAG_COMPRESSION, compression)
            || (predict && !TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)))
            target.failed(source.page);
    }
    writePlanes(source, target, planes, compression);
}

// Pixels as a reader shows them (Page.h formats), stored without loss:
// bilevel as G4, grey and colour as Deflate with the horizontal predictor at
// libtiff's default level. On a scan-like 300 dpi A4 colour page whose JPEG
// took 1.2 MB (bench/imaging_encode) that is 5.4 MB in about half a second;
// level 1 gives 6.7 MB, level 9 saves another 10 % for eight times the time.
// Larger than the JPEG it came from, but every pixel as the clerk saw it; the
// export codes the page as JPEG again in any case.
void writeTurnedPixels(const Source& source, Target& target, const Page& page, int turns)
{
    const QImage& image = page.image;
    const bool bilevel = image.format() == QImage::Format_Mono;
    const bool grey = image.format() == QImage::Format_Grayscale8;
    if (!bilevel && !grey && image.format() != QImage::Format_RGB888)
        throw ImagingError(kImagCorrupt, source.path, QStringLiteral("page %1: unexpected pixel format").arg(source.page));
    std::vector<Raster> planes(1);
    Raster& r = planes.front();
    r.width = uint32_t(image.width());
    r.height = uint32_t(image.height());
    r.bitsPerPixel = bilevel ? 1 : grey ? 8 : 24;
    r.bytes.resize(r.rowBytes() * r.height);
    for (uint32_t y = 0; y < r.height; ++y)
        std::memcpy(r.row(y), image.constScanLine(int(y)), r.rowBytes());

    TIFF* out = target.get();
    const uint16_t compression = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE;
    const bool ok = copyTiffTags(source.get(), out, kTagsDescription, turns % 2 != 0)
        && TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8)
        && TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, grey || bilevel ? 1 : 3)
        && TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                        bilevel ? PHOTOMETRIC_MINISWHITE : grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)
        && TIFFSetField(out, TIFFTAG_COMPRESSION, compression)
        && (bilevel || TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL));
    if (!ok)
        target.failed(source.page);
    writePlanes(source, target, planes, compression);
}

// A JPEG stream turned on its coefficients, in one strip as the page was.
void writeTurnedJpeg(const Source& source, Target& target, const QByteArray& stream, const TiffDirectory& f, int turns)
{
    TIFF* out = target.get();
    const bool quarter = turns % 2 != 0;
    const uint32_t width = quarter ? f.height : f.width;
    const uint32_t height = quarter ? f.width : f.height;
    // The stream carries its own tables; the page's shared ones are not needed.
    const bool ok = copyTiffTags(source.get(), out, kTagsSamples | kTagsCoding | kTagsDescription, quarter)
        && TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width)
        && TIFFSetField(out, TIFFTAG_IMAGELENGTH, height) && TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height)
        && TIFFWriteRawStrip(out, 0, const_cast<char*>(stream.constData()), stream.size()) == stream.size()
        && TIFFWriteDirectory(out);
    if (!ok)
        target.failed(source.page);
}

PagePtr decodedAndTurned(const Source& source, int turns)
{
    return rotatedPage(*readTiffPage(source.path, source.page), 90 * turns);
}

void writeTurnedPage(const Source& source, Target& target, int turns)
{
    TIFF* in = source.get();
    checkTiffPageSize(in, source.path, source.size);
    const TiffDirectory f = readTiffDirectory(in);
    if (f.compression == COMPRESSION_JPEG) {
        const std::optional<StoredPage> stored = readStoredTiffPage(source.path, source.page);
        if (stored && stored->coding == StoredPage::Coding::Jpeg && uint32_t(stored->width) == f.width
            && uint32_t(stored->height) == f.height) {
            if (const std::optional<TurnedJpeg> turned = turnJpeg(stored->data, turns)) {
                if (!turned->stream.isEmpty())
                    return writeTurnedJpeg(source, target, turned->stream, f, turns);
                return writeTurnedPixels(source, target, *turned->pixels, turns);
            }
        }
        return writeTurnedPixels(source, target, *decodedAndTurned(source, turns), turns);
    }
    const bool subsampled = f.photometric == PHOTOMETRIC_YCBCR && (f.subsampleAcross != 1 || f.subsampleDown != 1);
    if (decodesToSamples(f.compression) && !subsampled && f.bitsPerSample >= 1 && f.bitsPerSample <= 64)
        return writeTurnedSamples(source, target, f, turns);
    writeTurnedPixels(source, target, *decodedAndTurned(source, turns), turns);
}

// ---------------------------------------------------------------------------

// Reads the new file back before it replaces the old one: every page there,
// each of the size it should have.
void checkWritten(const QString& path, const std::vector<std::pair<uint32_t, uint32_t>>& sizes)
{
    TiffHandle tiff = TiffHandle::openFile(path, "rm");
    if (!tiff)
        fail(kImagWriteFailed, path, QStringLiteral("the new file cannot be read back"), tiff);
    for (size_t i = 0; i < sizes.size(); ++i) {
        uint32_t width = 0, height = 0;
        if ((i > 0 && !TIFFReadDirectory(tiff.get())) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
            || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width != sizes[i].first
            || height != sizes[i].second)
            fail(kImagWriteFailed, path, QStringLiteral("page %1 of the new file is not as written").arg(i + 1), tiff);
    }
    if (!TIFFLastDirectory(tiff.get()))
        fail(kImagWriteFailed, path, QStringLiteral("the new file has more pages than written"), tiff);
}

void rewrite(const QString& path, const QString& temp, int pages, int turnedPage, int turns)
{
    Source source{path, TiffHandle::openFile(path, "rm"), QFileInfo(path).size()};
    if (!source.tiff)
        fail(kImagCorrupt, path, QStringLiteral("not a readable TIFF file"), source.tiff);
    // The new file keeps the old one's byte order (uncompressed 16-bit
    // samples are copied as stored) and its classic or big TIFF form.
    QByteArray mode = TIFFIsBigEndian(source.get()) ? "wb" : "wl";
    if (TIFFIsBigTIFF(source.get()))
        mode += '8';
    Target target(temp);
    // libtiff reads back what it wrote to link each page to the one before.
    if (!target.file.open(QIODevice::ReadWrite))
        fail(kImagWriteFailed, temp, target.file.errorString(), target.tiff);
    target.tiff = TiffHandle::openDevice(&target.file, temp, mode.constData());
    if (!target.tiff)
        target.failed(1);

    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (source.page = 1; source.page <= pages; ++source.page) {
        if (source.page > 1 && !TIFFReadDirectory(source.get()))
            source.damaged(QStringLiteral("cannot read the page"));
        uint32_t width = 0, height = 0;
        TIFFGetField(source.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(source.get(), TIFFTAG_IMAGELENGTH, &height);
        const bool turned = source.page == turnedPage;
        if (turned)
            writeTurnedPage(source, target, turns);
        else
            copyStoredPage(source, target);
        sizes.emplace_back(turned && turns % 2 ? height : width, turned && turns % 2 ? width : height);
    }
    // The file was counted before; one that changed since is not rewritten.
    if (!TIFFLastDirectory(source.get()))
        source.damaged(QStringLiteral("the file has more pages than it had a moment ago"));
    if (!target.tiff.close())
        target.failed(pages);
    target.file.close();
    checkWritten(temp, sizes);
}

} // namespace

void rotateTiffPage(const QString& path, int pageNumber, int quarterTurns)
{
    // A temporary file would be written in place (WriteThroughTemp), over
    // the very pages being read.
    if (IsTempFileName(QFileInfo(path).fileName()))
        throw ImagingError(kImagBadArgument, path, QStringLiteral("not a bill file"));
    try {
        const int pages = tiffPageCount(path);
        if (pageNumber < 1 || pageNumber > pages)
            throw ImagingError(kImagNoSuchPage, path,
                               QStringLiteral("page %1 requested, the file has %2").arg(pageNumber).arg(pages));
        const int turns = ((quarterTurns % 4) + 4) % 4;
        if (turns == 0)
            return;
        WriteThroughTemp(path, [&](const QString& temp) { rewrite(path, temp, pages, pageNumber, turns); });
    } catch (const Failure& e) {
        if (e.code() != kImagOk)
            throw;   // the imaging layer's own, with its code
        throw e.during(QString(), path).withCode(kImagWriteFailed);
    } catch (const std::bad_alloc&) {
        throw ImagingError(kImagWriteFailed, path,
                           QStringLiteral("not enough memory to turn page %1").arg(pageNumber));
    }
}

} // namespace billscan
