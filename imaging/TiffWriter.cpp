/*
 * Encodes one scanned page as one directory of a TIFF: in a new file, behind the pages of an
 * existing one, or in memory. writeTiffPage settles codec and JPEG quality, then createTiff or
 * appendTiff opens the file and passes its handle to writeDirectory, which sets the tags, writes
 * the strips and closes the directory, in that order. encodeG4 sends an image down the same path
 * into a QBuffer and cuts the single coded strip back out. writeDirectory reports failure by
 * returning false, and its callers turn that into an ImagingError through fail.
 */
#include "TiffWriter.h"

#include "ImagingError.h"

#include "SystemFile.h"
#include "TiffHandle.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

namespace billscan {

namespace {

// With a handle that holds a message, the error reads "what (message)"; without one, what stands
// alone.
[[noreturn]] void fail(int code, const QString& path, const QString& what,
                       const TiffHandle* tiff = nullptr)
{
    const QString message = tiff ? tiff->message() : QString();
    throw ImagingError(code, path, message.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, message));
}

enum class Kind { Bilevel, Grey, Colour };

// Every format but Format_Mono and Format_Grayscale8 counts as colour, and writeDirectory then
// takes three bytes a pixel from each row, so a colour image must arrive as packed 8-bit RGB.
Kind kindOf(const QImage& image)
{
    if (image.format() == QImage::Format_Mono)
        return Kind::Bilevel;
    return image.format() == QImage::Format_Grayscale8 ? Kind::Grey : Kind::Colour;
}

uint16_t codecFor(TiffCompression compression, Kind kind)
{
    switch (compression) {
    case TiffCompression::Group4:
    case TiffCompression::Jpeg:
    case TiffCompression::JpegFullChroma:
        return kind == Kind::Bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_JPEG;
    case TiffCompression::Deflate:
        return COMPRESSION_ADOBE_DEFLATE;
    }
    return COMPRESSION_NONE;
}

// Writes one directory (page) into an open TIFF. Returns false with libtiff's
// message left in the handle.
bool writeDirectory(TIFF* tif, const Page& page, uint16_t codec, int jpegQuality, bool subsampleChroma = true)
{
    const QImage& image = page.image;
    const Kind kind = kindOf(image);
    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    const uint16_t samples = kind == Kind::Colour ? 3 : 1;
    const uint16_t bits = kind == Kind::Bilevel ? 1 : 8;
    // Bytes of real pixels in a row, without QImage's padding. A row 1001 pixels wide takes 126
    // bytes as bilevel (1008 / 8), 1001 as grey and 3003 as colour.
    const size_t rowBytes = kind == Kind::Bilevel ? (size_t(width) + 7) / 8 : size_t(width) * samples;

    bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE)
        && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width)
        && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height)
        && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits)
        && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples)
        && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
        && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT)
        && TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xdpi)
        && TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.ydpi)
        && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)
        && TIFFSetField(tif, TIFFTAG_COMPRESSION, codec);
    if (!ok)
        return false;

    // Min-is-white makes a set bit black, which is how the bilevel images and their G4 data are
    // meant.
    uint16_t photometric = kind == Kind::Bilevel ? PHOTOMETRIC_MINISWHITE
        : kind == Kind::Grey                     ? PHOTOMETRIC_MINISBLACK
                                                 : PHOTOMETRIC_RGB;
    // One strip for the whole page unless the codec lowers it below. The raw G4 copy and encodeG4
    // both rely on strip 0 being the entire page.
    uint32_t rowsPerStrip = height;
    switch (codec) {
    case COMPRESSION_CCITTFAX4:
        ok = TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        break;
    case COMPRESSION_JPEG:
        if (kind == Kind::Colour)
            photometric = PHOTOMETRIC_YCBCR;
        break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_NONE:
        // About 256 KB a strip: large enough for good compression, small
        // enough that a reader can fetch part of the page.
        rowsPerStrip = uint32_t(std::clamp<size_t>((size_t(1) << 18) / rowBytes, 1, height));
        break;
    default:
        break;
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric)
        && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (codec == COMPRESSION_JPEG) {
        // Quality and colour mode are pseudo-tags of the JPEG codec and must
        // follow Compression and Photometric.
        ok = ok && TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(jpegQuality, 1, 100));
        // JPEGCOLORMODE_RGB lets libtiff take RGB rows and convert them to YCbCr itself, so
        // rowBytes stays at three bytes a pixel even when chroma is halved both ways.
        if (kind == Kind::Colour)
            ok = ok && TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampleChroma ? 2 : 1, subsampleChroma ? 2 : 1)
                && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (codec == COMPRESSION_ADOBE_DEFLATE)
        ok = ok && TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    // The predictor codes differences between neighbouring samples; libtiff does not accept it for
    // 1-bit samples, hence the exception for bilevel.
    if ((codec == COMPRESSION_ADOBE_DEFLATE || codec == COMPRESSION_LZW) && kind != Kind::Bilevel)
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (!ok)
        return false;

    // The size tags come from the image while the data comes from g4Data, and libtiff does not
    // check one against the other: whoever changes the pixels must also drop or renew g4Data.
    if (codec == COMPRESSION_CCITTFAX4 && !page.g4Data.isEmpty()) {
        // Unmodified scanned page: copy its compressed bytes as they are.
        if (TIFFWriteRawStrip(tif, 0, const_cast<char*>(page.g4Data.constData()),
                              page.g4Data.size())
            != page.g4Data.size())
            return false;
        return TIFFWriteDirectory(tif) == 1;
    }

    // libtiff does not modify the data it is given for these codecs (the
    // predictor works on a copy), so rows already laid out as the file wants
    // are handed over without copying.
    const bool packed = size_t(image.bytesPerLine()) == rowBytes;
    // QImage pads its rows to four bytes: 126 bytes of pixels sit in a 128-byte line, and such
    // rows are gathered here without the padding. The buffer is sized once for a full strip and
    // reused.
    std::vector<uint8_t> strip;
    if (!packed)
        strip.resize(rowBytes * rowsPerStrip);
    tstrip_t index = 0;
    // The last strip may be shorter: 3508 rows at 35 a strip make 100 full strips and one of 8
    // rows, with index 100.
    for (uint32_t y = 0; y < height; y += rowsPerStrip, ++index) {
        const uint32_t rows = std::min(rowsPerStrip, height - y);
        const tmsize_t size = tmsize_t(rowBytes * rows);
        void* data = nullptr;
        if (packed) {
            data = const_cast<uchar*>(image.constScanLine(int(y)));
        } else {
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(strip.data() + r * rowBytes, image.constScanLine(int(y + r)), rowBytes);
            data = strip.data();
        }
        // The call returns the bytes it took, or -1 on error, so this one comparison catches both.
        if (TIFFWriteEncodedStrip(tif, index, data, size) != size)
            return false;
    }
    return TIFFWriteDirectory(tif) == 1;
}

// Both write straight into path: their callers give them a temporary file
// (the bill writer's) that only becomes the bill once it is complete, so a
// failure here needs no undoing.
void createTiff(const QString& path, const Page& page, uint16_t codec, int jpegQuality, bool subsample)
{
    SystemFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(kImagWriteFailed, path, file.errorString());
    // Declared after file, so that it is destroyed first, while the device it works on still
    // exists.
    TiffHandle tiff = TiffHandle::openDevice(&file, path, "w");
    if (!tiff)
        fail(kImagWriteFailed, path, QStringLiteral("cannot start a TIFF file"), &tiff);
    const bool written = writeDirectory(tiff.get(), page, codec, jpegQuality, subsample);
    // close comes first in the condition so that it runs even after a failed write, and so that an
    // error while closing counts too.
    if (!tiff.close() || !written)
        fail(kImagWriteFailed, path, QStringLiteral("cannot write the page: %1").arg(file.errorString()), &tiff);
}

void appendTiff(const QString& path, const Page& page, uint16_t codec, int jpegQuality, bool subsample)
{
    SystemFile file(path);
    // Appending reads the existing header and directories to link the new one behind them, so the
    // file is opened for reading as well and not truncated.
    if (!file.open(QIODevice::ReadWrite))
        fail(kImagWriteFailed, path, file.errorString());
    TiffHandle tiff = TiffHandle::openDevice(&file, path, "a");
    if (!tiff)
        fail(kImagCorrupt, path, QStringLiteral("cannot append: the file is not a readable TIFF"), &tiff);
    const bool written = writeDirectory(tiff.get(), page, codec, jpegQuality, subsample);
    if (!tiff.close() || !written)
        fail(kImagWriteFailed, path, QStringLiteral("cannot append the page: %1").arg(file.errorString()), &tiff);
}

} // namespace

void writeTiffPage(const QString& path, const Page& page, TiffCompression compression,
                   int jpegQuality, bool append)
{
    const uint16_t codec = codecFor(compression, kindOf(page.image));
    const bool fullChroma = compression == TiffCompression::JpegFullChroma;
    // A quality at or below the step would fall to zero or less, so it stops at 1.
    const int quality = fullChroma ? std::max(1, jpegQuality - kFullChromaQualityStep) : jpegQuality;
    if (append && QFileInfo::exists(path))
        appendTiff(path, page, codec, quality, !fullChroma);
    else
        createTiff(path, page, codec, quality, !fullChroma);
}

QByteArray encodeG4(const QImage& mono)
{
    const QString name = QStringLiteral("G4 encoder");
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    Page page;
    page.image = mono;
    {
        TiffHandle writer = TiffHandle::openDevice(&buffer, name, "w");
        // The quality of 0 is never looked at, as only the JPEG codec uses it.
        if (!writer || !writeDirectory(writer.get(), page, COMPRESSION_CCITTFAX4, 0)
            || !writer.close())
            fail(kImagWriteFailed, name, QStringLiteral("cannot encode the page"), &writer);
    }
    // The file in memory has one directory with one strip: that strip is the code.
    buffer.seek(0);
    TiffHandle reader = TiffHandle::openDevice(&buffer, name, "r");
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    // The arrays returned belong to reader and are valid only while it is open.
    if (!reader || !TIFFGetField(reader.get(), TIFFTAG_STRIPOFFSETS, &offsets)
        || !TIFFGetField(reader.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        fail(kImagWriteFailed, name, QStringLiteral("cannot encode the page"), &reader);
    const qint64 offset = qint64(offsets[0]);
    const qint64 count = qint64(counts[0]);
    // mid would silently return fewer bytes for a range past the end, so the range is checked
    // first: offset 8 with count 5000 needs a buffer of at least 5008 bytes.
    if (offset < 0 || count <= 0 || offset + count > buffer.data().size())
        fail(kImagWriteFailed, name, QStringLiteral("cannot encode the page"));
    return buffer.data().mid(offset, count);
}

} // namespace billscan
