/*
 * Turns a JPEG stream held in memory into a Page, row by row through libjpeg. The header is read
 * and checked against the size limits before the image is allocated. Fatal libjpeg errors jump
 * back into decodeJpeg and leave it as ImagingError, while a premature end is noted on the way and
 * refused once decoding is over.
 */
#include "JpegDecoder.h"

#include "ImageLimits.h"
#include "ImagingError.h"
#include "JpegInternal.h"

#include <vector>

namespace billscan {

namespace {

[[noreturn]] void fail(const QString& path, const QString& what)
{
    throw ImagingError(kImagCorrupt, path, what);
}

} // namespace

PagePtr decodeJpeg(const QByteArray& data, const QString& path)
{
    Decompressor d;
    QImage image;
    std::vector<JSAMPLE> cmykRow;
    d.cinfo.err = d.errors.install();
    // A later libjpeg error comes back here with a nonzero result; the throw then unwinds d, image
    // and cmykRow, which is why they are declared above.
    if (setjmp(d.errors.jump))
        fail(path, QStringLiteral("damaged JPEG data: %1").arg(QString::fromLocal8Bit(d.errors.message)));

    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK)
        fail(path, QStringLiteral("JPEG file holds no image"));
    // Widening the first factor makes the product 64-bit: 65,000 x 65,000 x 3 is 12,675,000,000,
    // too much for 32 bits.
    const qint64 samples = qint64(d.cinfo.image_width) * d.cinfo.image_height * d.cinfo.num_components;
    // The kJpeg bound rests on Huffman coding, so arithmetic-coded streams pass 0 and get only the
    // pixel limits.
    checkPageSize(path, d.cinfo.image_width, d.cinfo.image_height, samples, data.size(),
                  d.cinfo.arith_code ? 0.0 : expansion::kJpeg);

    QImage::Format format = QImage::Format_RGB888;
    switch (d.cinfo.num_components) {
    case 1:
        d.cinfo.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case 3:
        d.cinfo.out_color_space = JCS_RGB;
        break;
    case 4:
        d.cinfo.out_color_space = JCS_CMYK; // libjpeg also turns YCCK into CMYK
        break;
    default:
        fail(path, QStringLiteral("unsupported JPEG colour layout"));
    }
    jpeg_start_decompress(&d.cinfo);
    image = QImage(int(d.cinfo.output_width), int(d.cinfo.output_height), format);
    if (image.isNull())
        fail(path, QStringLiteral("not enough memory for the page"));
    const bool cmyk = d.cinfo.out_color_space == JCS_CMYK;
    if (cmyk)
        cmykRow.resize(size_t(d.cinfo.output_width) * 4);
    // CMYK streams that carry an APP14 colour-transform marker store inverted ink values.
    const bool inverted = d.cinfo.saw_Adobe_marker;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        // Reading a row advances output_scanline, so its number is taken first.
        const int y = int(d.cinfo.output_scanline);
        JSAMPROW row = cmyk ? cmykRow.data() : image.scanLine(y);
        jpeg_read_scanlines(&d.cinfo, &row, 1);
        if (cmyk) {
            uint8_t* dst = image.scanLine(y);
            for (JDIMENSION x = 0; x < d.cinfo.output_width; ++x) {
                // Both branches bring the values to 255 for no ink. Plain cyan 55 and black 155
                // become 200 and 100, giving red 200 * 100 / 255 = 78.
                unsigned c[4];
                for (int i = 0; i < 4; ++i)
                    c[i] = inverted ? cmykRow[4 * x + i] : 255u - cmykRow[4 * x + i];
                for (int i = 0; i < 3; ++i)
                    dst[3 * x + i] = uint8_t(c[i] * c[3] / 255u);
            }
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    if (d.errors.truncated)
        fail(path, QStringLiteral("JPEG data ends before the image does"));

    auto page = std::make_shared<Page>();
    // Density unit 0 gives only an aspect ratio, so the page then keeps its default resolution.
    // Unit 2 counts dots per centimetre: 118 becomes 299.72 dpi.
    if (d.cinfo.saw_JFIF_marker && (d.cinfo.density_unit == 1 || d.cinfo.density_unit == 2)
        && d.cinfo.X_density > 0 && d.cinfo.Y_density > 0) {
        const double toInch = d.cinfo.density_unit == 2 ? 2.54 : 1.0;
        page->xdpi = d.cinfo.X_density * toInch;
        page->ydpi = d.cinfo.Y_density * toInch;
    }
    page->image = std::move(image);
    return page;
}

} // namespace billscan
