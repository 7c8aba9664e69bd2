/*
 * Supplies the imaging tests with inputs and with ways to measure results. Patterns are computed
 * from the pixel position alone, so equal sizes give equal images. Fixtures go to disk through
 * libtiff from a description whose sample function is asked for each value, and the facts of a
 * TIFF are read back through the same library. The rest compares images, runs outside programs and
 * captures what is written to stderr.
 */
#include "TestImages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace billscan::test {

QImage monoPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Blocks of 9 x 7 pixels, one in four along each row of blocks, so their edges fall at
            // changing bit positions within a byte.
            const bool box = (x / 9 + y / 7) % 4 == 0;
            // One line runs down the diagonal, the other starts at the top right and moves left
            // one pixel every two rows. The differing slopes keep the picture from looking the
            // same when mirrored or turned.
            const bool line = x == y || x == width - 1 - y / 2;
            // The frame makes a lost or shifted outer row or column visible.
            const bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            if (box || line || frame)
                image.setPixel(x, y, 1);
        }
    }
    return image;
}

QImage greyPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        // A ramp from 0 to 255 across, raised by 40 every 16 rows and wrapped: the last pixel of
        // row 16 is (255 + 40) % 256 = 39. The max keeps a page one pixel wide from dividing by
        // zero.
        for (int x = 0; x < width; ++x)
            row[x] = uchar(((x * 255) / std::max(1, width - 1) + (y / 16) * 40) % 256);
    }
    return image;
}

QImage rgbPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Red grows across, green down and blue along both, so exchanged channels or axes
            // change the picture.
            row[3 * x] = uchar((x * 255) / std::max(1, width - 1));
            row[3 * x + 1] = uchar((y * 255) / std::max(1, height - 1));
            row[3 * x + 2] = uchar((x + y) * 255 / std::max(1, width + height - 2));
        }
    }
    return image;
}

// The resolution is stored as given, zero included, which lets a test hand over a page without
// one.
PagePtr makePage(const QImage& image, double xdpi, double ydpi)
{
    auto page = std::make_shared<Page>();
    page->image = image;
    page->xdpi = xdpi;
    page->ydpi = ydpi;
    return page;
}

namespace {

// Lets unique_ptr close the file on every way out, including a throw. It is not called for a null
// pointer, so a failed TIFFOpen needs no special care.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Packs row y of one plane when channel is 0 or more, with channels then being 1; with -1 it
// interleaves all channels of each pixel.
std::vector<uint8_t> packRow(const TiffPage& p, int y, int channel, int channels)
{
    const size_t bits = size_t(p.bitsPerSample);
    // Rounds up to whole bytes: 13 one-bit samples take (13 + 7) / 8 = 2. The zero fill is needed
    // because the narrow samples are or-ed in.
    std::vector<uint8_t> row((size_t(p.width) * channels * bits + 7) / 8, 0);
    for (int x = 0; x < p.width; ++x) {
        for (int c = 0; c < channels; ++c) {
            const unsigned v = p.sample(x, y, channel >= 0 ? channel : c);
            const size_t i = size_t(x) * channels + c;
            if (bits == 16) {
                // Samples of 16 bits are stored in the machine's own byte order, as libtiff
                // expects from its callers.
                const uint16_t s = uint16_t(v);
                std::memcpy(row.data() + 2 * i, &s, 2);
            } else if (bits == 8) {
                row[i] = uint8_t(v);
            } else {
                // The first sample goes into the highest bits. Sample 10 of a one-bit row has bit
                // = 10, so it lands in byte 1 shifted by 8 - 1 - 2 = 5. The width must divide 8
                // and the value must fit it, or it would spill into its neighbour.
                const size_t bit = i * bits;
                row[bit >> 3] |= uint8_t(v << (8 - bits - (bit & 7)));
            }
        }
    }
    return row;
}

} // namespace

void writeTiff(const QString& path, const std::vector<TiffPage>& pages)
{
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(path).constData(), "w"));
    if (!tif)
        throw std::runtime_error("cannot create fixture");
    TIFF* t = tif.get();
    for (const TiffPage& p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_FILLORDER, p.fillOrder);
        if (!p.extraSamples.empty())
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()),
                         p.extraSamples.data());
        if (p.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(t, TIFFTAG_COLORMAP, p.red.data(), p.green.data(), p.blue.data());
        // These settings belong to the JPEG codec and exist only once the compression tag is set,
        // so they must follow it. The RGB colour mode lets the caller pass RGB samples, which
        // libtiff converts to YCbCr.
        if (p.compression == COMPRESSION_JPEG) {
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
            if (p.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (p.xres)
            TIFFSetField(t, TIFFTAG_XRESOLUTION, *p.xres);
        if (p.yres)
            TIFFSetField(t, TIFFTAG_YRESOLUTION, *p.yres);
        if (p.xres || p.yres)
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Runs after the general tags, so a test can override them, and before any pixels are
        // written.
        if (p.moreTags)
            p.moreTags(t);

        // With separate planes each plane is written on its own, holding one sample per pixel;
        // otherwise there is a single plane with all samples interleaved.
        const bool separate = p.planar == PLANARCONFIG_SEPARATE;
        const int planes = separate ? p.samplesPerPixel : 1;
        const int channels = separate ? 1 : p.samplesPerPixel;
        if (p.tileSize) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tileSize);
            TIFFSetField(t, TIFFTAG_TILELENGTH, p.tileSize);
            // The size follows from the tile tags and sample layout set before, so it cannot be
            // asked for earlier.
            const tmsize_t tileBytes = TIFFTileSize(t);
            const size_t pixelBits = size_t(p.bitsPerSample) * channels;
            for (int plane = 0; plane < planes; ++plane) {
                for (uint32_t ty = 0; ty < uint32_t(p.height); ty += p.tileSize) {
                    for (uint32_t tx = 0; tx < uint32_t(p.width); tx += p.tileSize) {
                        // Starts as zeros because tiles at the right and bottom edges are written
                        // whole, though the image fills only part of them.
                        std::vector<uint8_t> tile(size_t(tileBytes), 0);
                        const size_t tileRow = size_t(tileBytes) / p.tileSize;
                        for (uint32_t r = 0; r < p.tileSize && ty + r < uint32_t(p.height); ++r) {
                            const auto row = packRow(p, int(ty + r), separate ? plane : -1, channels);
                            // TIFF tile sizes are multiples of 16, so tx times the bits per pixel
                            // is a whole number of bytes. For an 8-bit row of 20 pixels and tiles
                            // of 16, the second tile starts at byte 16 and copies min(16, 4) = 4
                            // bytes.
                            const size_t from = tx * pixelBits / 8;
                            const size_t n = std::min(tileRow, row.size() - from);
                            std::memcpy(tile.data() + r * tileRow, row.data() + from, n);
                        }
                        TIFFWriteTile(t, tile.data(), tx, ty, 0, uint16_t(plane));
                    }
                }
            }
        } else {
            // A rowsPerStrip of 0 puts the whole plane into one strip.
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                         p.rowsPerStrip ? p.rowsPerStrip : uint32_t(p.height));
            for (int plane = 0; plane < planes; ++plane) {
                for (int y = 0; y < p.height; ++y) {
                    auto row = packRow(p, y, separate ? plane : -1, channels);
                    TIFFWriteScanline(t, row.data(), uint32_t(y), uint16_t(plane));
                }
            }
        }
        // Finishes this page and starts a fresh directory, which is why the loop sets every tag
        // again for the next one.
        if (!TIFFWriteDirectory(t))
            throw std::runtime_error("cannot write fixture");
    }
}

TiffPage bilevelTiffPage(const QImage& mono, uint16_t compression, uint16_t fillOrder)
{
    TiffPage p;
    p.width = mono.width();
    p.height = mono.height();
    p.bitsPerSample = 1;
    // With white as zero, a sample of 1 is black, so the indices can go out unchanged. The image
    // must therefore use index 1 for ink, as monoPattern does.
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.compression = compression;
    p.fillOrder = fillOrder;
    p.xres = 300;
    p.yres = 300;
    // The image is captured by value, so the description stays usable after the caller's image is
    // gone.
    p.sample = [mono](int x, int y, int) { return unsigned(mono.pixelIndex(x, y)); };
    return p;
}

std::optional<TiffFacts> tiffFacts(const QString& path, int page)
{
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    // Pages count from 1 here, directories from 0 in libtiff. A missing page gives no result, just
    // like a file that cannot be opened.
    if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page - 1)))
        return std::nullopt;
    TIFF* t = tif.get();
    TiffFacts f;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.height);
    // The defaulted calls fill in the value TIFF prescribes when a tag is absent; the plain ones
    // leave the field as TiffFacts initialised it.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.samplesPerPixel);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &f.photometric);
    if (f.compression == COMPRESSION_LZW || f.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFGetField(t, TIFFTAG_PREDICTOR, &f.predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &f.xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &f.yres);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &f.resolutionUnit);
    f.strips = TIFFNumberOfStrips(t);
    // The array belongs to libtiff and must not be freed; it is good only while the file is open.
    uint64_t* counts = nullptr;
    if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        f.firstRawStrip.resize(qsizetype(counts[0]));
        // Reads the strip without decoding it, so a test can compare the compressed bytes
        // themselves.
        TIFFReadRawStrip(t, 0, f.firstRawStrip.data(), f.firstRawStrip.size());
    }
    return f;
}

// A file that cannot be opened and an empty one both give an empty array, so callers cannot tell
// them apart.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        throw std::runtime_error("cannot write fixture");
}

namespace {

// Calls add(p, q) for every pair of samples of two images of equal size, as RGB888.
template <typename Add>
void forEachSamplePair(const QImage& a, const QImage& b, Add add)
{
    // Converting both sides lets images of different formats be compared. The loops use only the
    // first image's size, so callers must check that the sizes agree first.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    for (int r = 0; r < x.height(); ++r) {
        const uchar* p = x.constScanLine(r);
        const uchar* q = y.constScanLine(r);
        for (int i = 0; i < x.width() * 3; ++i)
            add(int(p[i]), int(q[i]));
    }
}

} // namespace

// Images of different size give 255, the greatest mean there can be. Equal images need at least
// one pixel, because the sum is divided by the number of samples.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 255;
    double sum = 0;
    forEachSamplePair(a, b, [&](int p, int q) { sum += std::abs(p - q); });
    return sum / (double(a.width()) * a.height() * 3);
}

int largestDifference(const QImage& a, const QImage& b)
{
    // Real differences end at 255, so 256 marks a size mismatch unmistakably.
    if (a.size() != b.size())
        return 256;
    int most = 0;
    forEachSamplePair(a, b, [&](int p, int q) { most = std::max(most, std::abs(p - q)); });
    return most;
}

// Compares colours rather than stored bytes, so a mono and a grey image can be equal. Two null
// images also count as equal, which is why callers rule out a failed render first.
bool samePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// No result means the program was not found. A crash gives exit code -1, while a program that
// fails to start or runs longer than two minutes gives a default ToolResult. Error output is
// merged into the normal output, so failure messages can show both.
std::optional<ToolResult> runTool(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return ToolResult{};
    return ToolResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      process.readAll()};
}

// Redirects descriptor 2 itself, so text from C libraries is caught as well as the program's own.
// The file has to outlive the QTemporaryFile that names it, hence no automatic removal; the
// destructor deletes it.
StderrCapture::StderrCapture()
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/stderr-XXXXXX"));
    file.setAutoRemove(false);
    file.open();
    path_ = file.fileName();
    file.close();
    // Pushes out text buffered before the capture, which would otherwise end up in the file.
    std::fflush(stderr);
    // Keeps a second descriptor on the real stderr, the only way back once 2 points at the file.
    saved_ = ::dup(2);
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_TRUNC);
    ::dup2(fd, 2);
    ::close(fd);
}

// The first call ends the capture, flushing before it switches back so that buffered text still
// reaches the file. Later calls only read the file again.
QByteArray StderrCapture::text()
{
    if (!stopped_) {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        stopped_ = true;
    }
    return readFile(path_);
}

StderrCapture::~StderrCapture()
{
    // Called for its side effect: stderr is restored even if the test never asked for the text,
    // and the file is removed only afterwards.
    text();
    QFile::remove(path_);
}

} // namespace billscan::test
