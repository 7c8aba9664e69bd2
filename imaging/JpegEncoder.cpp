/*
 * Turns a page's pixels into a JPEG stream in memory and, through writeJpegFile, into a file. Each
 * factor becomes a quality that scales one of the two standard tables, and encodeJpeg hands the
 * pair to libjpeg before feeding it the image row by row. A fatal libjpeg error jumps back into
 * encodeJpeg and leaves it as an ImagingError.
 */
#include "JpegEncoder.h"

#include "ImagingError.h"
#include "JpegInternal.h"
#include "SystemFile.h"

#include <algorithm>
#include <cmath>

namespace billscan {

namespace {

// The example tables of the JPEG standard's Annex K, in natural order: the
// ones libjpeg's jpeg_set_quality scales, except that it would scale both by
// one quality.
constexpr JpegQuantTable kLuminanceTable = {
    16, 11, 10, 16, 24, 40, 51, 61, //
    12, 12, 14, 19, 26, 58, 60, 55, //
    14, 13, 16, 24, 40, 57, 69, 56, //
    14, 17, 22, 29, 51, 87, 80, 62, //
    18, 22, 37, 56, 68, 109, 103, 77, //
    24, 35, 55, 64, 81, 104, 113, 92, //
    49, 64, 78, 87, 103, 121, 120, 101, //
    72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr JpegQuantTable kChrominanceTable = {
    17, 18, 24, 47, 99, 99, 99, 99, //
    18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, //
    47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Scaled and limited exactly as jpeg_add_quant_table does with baseline forced.
JpegQuantTable scaledTable(const JpegQuantTable& basic, int factor)
{
    const long scale = jpeg_quality_scaling(jpegQualityFromFactor(factor));
    JpegQuantTable table{};
    // Factor 30 gives quality 70 and scale 60, so the first luminance entry 16 becomes (16 * 60 +
    // 50) / 100 = 10. The lower limit avoids a zero divisor; the upper is what baseline's 8-bit
    // table entries hold.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = unsigned(std::clamp((long(basic[i]) * scale + 50) / 100, 1L, 255L));
    return table;
}

unsigned int densityOf(double dpi)
{
    // JFIF stores density in 16 bits; a resolution that rounds to zero or below is written as 1.
    return unsigned(std::clamp(std::lround(dpi), 1L, 65535L));
}

} // namespace

int jpegQualityFromFactor(int factor)
{
    return std::clamp(100 - factor, 1, 100);
}

JpegQuantTables jpegQuantTables(int factorOne, int factorTwo)
{
    return {scaledTable(kLuminanceTable, factorOne), scaledTable(kChrominanceTable, factorTwo)};
}

QByteArray encodeJpeg(const Page& page, int factorOne, int factorTwo)
{
    if (page.image.isNull())
        throw ImagingError(kImagNoImage, "no image to encode as JPEG");
    // libjpeg takes whole bytes per sample, not packed bits. Any format other than grey is read
    // below as three bytes per pixel in RGB order.
    const QImage image = page.image.format() == QImage::Format_Mono
        ? page.image.convertToFormat(QImage::Format_Grayscale8)
        : page.image;
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const int height = image.height();
    // About what a scanned page compresses to, so the buffer rarely grows.
    QByteArray out(std::max<qsizetype>(65536, qsizetype(image.sizeInBytes()) / 8), Qt::Uninitialized);
    Compressor c;
    c.cinfo.err = c.errors.install();

    if (setjmp(c.errors.jump))
        throw ImagingError(kImagWriteFailed,
                           std::string("JPEG encoding failed: ") + c.errors.message);

    jpeg_create_compress(&c.cinfo);
    // Set only after creation succeeds, since the destructor destroys the libjpeg object on this
    // flag.
    c.created = true;
    c.destination.attach(&c.cinfo, &out);
    c.cinfo.image_width = JDIMENSION(image.width());
    c.cinfo.image_height = JDIMENSION(height);
    c.cinfo.input_components = grey ? 1 : 3;
    c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space set, and resets tables and density, so the page's own values must
    // follow it.
    jpeg_set_defaults(&c.cinfo);
    setJpegQuantTables(&c.cinfo, jpegQuantTables(factorOne, factorTwo));
    c.cinfo.write_JFIF_header = TRUE;
    c.cinfo.density_unit = 1; // dots per inch
    c.cinfo.X_density = UINT16(densityOf(page.xdpi));
    c.cinfo.Y_density = UINT16(densityOf(page.ydpi));
    jpeg_start_compress(&c.cinfo, TRUE);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        // Rows are fetched singly because QImage may pad them; libjpeg only reads through the
        // pointer.
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(c.cinfo.next_scanline)));
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    // Flushes the remaining data and trims the oversized buffer, so out is valid only after this.
    jpeg_finish_compress(&c.cinfo);
    return out;
}

void writeJpegFile(const QString& path, const Page& page, int factorOne, int factorTwo)
{
    // Encoded before the file is opened, so a failed encoding does not truncate an existing file.
    const QByteArray data = encodeJpeg(page, factorOne, factorTwo);
    SystemFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw ImagingError(kImagWriteFailed, path, file.errorString());
}

} // namespace billscan
