#include "JpegEncoder.h"

#include "ImagingError.h"
#include "JpegErrorManager.h"

#include <algorithm>
#include <cmath>

namespace billscan {

namespace {

// The chrominance table of the JPEG standard's Annex K, in natural order;
// libjpeg's jpeg_set_quality would scale it by factor one as well.
constexpr unsigned int kChrominanceTable[DCTSIZE2] = {
    17, 18, 24, 47, 99, 99, 99, 99, //
    18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, //
    47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Compressed output into a QByteArray, grown by doubling.
struct ByteArrayDestination {
    jpeg_destination_mgr pub{};
    QByteArray* out = nullptr;

    static void init(j_compress_ptr cinfo)
    {
        auto* self = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
        self->pub.next_output_byte = reinterpret_cast<JOCTET*>(self->out->data());
        self->pub.free_in_buffer = size_t(self->out->size());
    }
    static boolean empty(j_compress_ptr cinfo)
    {
        auto* self = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
        const qsizetype used = self->out->size();
        self->out->resize(used * 2);
        self->pub.next_output_byte = reinterpret_cast<JOCTET*>(self->out->data()) + used;
        self->pub.free_in_buffer = size_t(self->out->size() - used);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo)
    {
        auto* self = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
        self->out->resize(self->out->size() - qsizetype(self->pub.free_in_buffer));
    }
};

// Owns the libjpeg compressor so that every exit, including the jump back
// from a libjpeg error, releases it.
struct Compressor {
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors;
    ByteArrayDestination destination;
    bool created = false;
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

unsigned int densityOf(double dpi)
{
    return unsigned(std::clamp(std::lround(dpi), 1L, 65535L));
}

} // namespace

int jpegQualityFromFactor(int factor)
{
    return std::clamp(100 - factor, 1, 100);
}

QByteArray encodeJpeg(const Page& page, int factorOne, int factorTwo)
{
    if (page.image.isNull())
        throw ImagingError(kImagNoImage, "no image to encode as JPEG");
    const QImage image = page.image.format() == QImage::Format_Mono
        ? page.image.convertToFormat(QImage::Format_Grayscale8)
        : page.image;
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const int height = image.height();
    // About what a scanned page compresses to, so the buffer rarely grows.
    QByteArray out(std::max<qsizetype>(65536, qsizetype(image.sizeInBytes()) / 8), Qt::Uninitialized);
    Compressor c;
    c.destination.out = &out;
    c.destination.pub.init_destination = &ByteArrayDestination::init;
    c.destination.pub.empty_output_buffer = &ByteArrayDestination::empty;
    c.destination.pub.term_destination = &ByteArrayDestination::term;
    c.cinfo.err = c.errors.install();

    if (setjmp(c.errors.jump))
        throw ImagingError(kImagWriteFailed,
                           std::string("JPEG encoding failed: ") + c.errors.message);

    jpeg_create_compress(&c.cinfo);
    c.created = true;
    c.cinfo.dest = &c.destination.pub;
    c.cinfo.image_width = JDIMENSION(image.width());
    c.cinfo.image_height = JDIMENSION(height);
    c.cinfo.input_components = grey ? 1 : 3;
    c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, jpegQualityFromFactor(factorOne), TRUE);
    if (!grey)
        jpeg_add_quant_table(&c.cinfo, 1, kChrominanceTable,
                             jpeg_quality_scaling(jpegQualityFromFactor(factorTwo)), TRUE);
    c.cinfo.write_JFIF_header = TRUE;
    c.cinfo.density_unit = 1; // dots per inch
    c.cinfo.X_density = UINT16(densityOf(page.xdpi));
    c.cinfo.Y_density = UINT16(densityOf(page.ydpi));
    jpeg_start_compress(&c.cinfo, TRUE);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(c.cinfo.next_scanline)));
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return out;
}

} // namespace billscan
