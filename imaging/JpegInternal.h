#pragma once

// What the JPEG encoder, decoder and transcoder have in common. Internal to
// the imaging library.

#include "JpegErrorManager.h"

#include <QByteArray>

#include <array>

namespace billscan {

// Quantisers in natural (row-major) order, as jpeg_add_quant_table takes them.
using JpegQuantTable = std::array<unsigned int, DCTSIZE2>;

struct JpegQuantTables {
    JpegQuantTable luminance;
    JpegQuantTable chrominance;
};

// The tables encodeJpeg writes for a pair of factors, value for value. The
// transcoder requantises to these too, so that a page comes out of the PDF
// export the same whether it was re-encoded or requantised.
JpegQuantTables jpegQuantTables(int factorOne, int factorTwo);

// Installs luminance as table 0 and chrominance as table 1; after
// jpeg_set_defaults, components use them as libjpeg assigns them.
void setJpegQuantTables(j_compress_ptr cinfo, const JpegQuantTables& tables);

// Compressed output into a QByteArray, grown by doubling; term trims it to
// what was written. The array's size on attaching is the first guess.
struct ByteArrayDestination {
    jpeg_destination_mgr pub{};
    QByteArray* out = nullptr;

    void attach(j_compress_ptr cinfo, QByteArray* target);
};

// Own the libjpeg objects so that every exit, including the jump back from a
// libjpeg error, releases them.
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

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    bool created = false;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

} // namespace billscan
