/*
 * Lets libjpeg write into a QByteArray through three callbacks, which set up, enlarge and finally
 * trim the buffer, and installs ready-scaled quantisation tables.
 */
#include "JpegInternal.h"

#include <algorithm>

namespace billscan {

namespace {

void initDestination(j_compress_ptr cinfo)
{
    auto* self = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    // Doubling needs something to double.
    if (self->out->size() < 4096)
        self->out->resize(4096);
    self->pub.next_output_byte = reinterpret_cast<JOCTET*>(self->out->data());
    self->pub.free_in_buffer = size_t(self->out->size());
}

boolean emptyDestination(j_compress_ptr cinfo)
{
    auto* self = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    // libjpeg calls this when the buffer is full, so the whole size counts as used. Resizing may
    // move the data, hence the fresh pointer: 65,536 bytes become 131,072, with writing resumed at
    // offset 65,536.
    const qsizetype used = self->out->size();
    self->out->resize(used * 2);
    self->pub.next_output_byte = reinterpret_cast<JOCTET*>(self->out->data()) + used;
    self->pub.free_in_buffer = size_t(self->out->size() - used);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* self = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    // With 65,536 bytes and 15,536 still free, 50,000 remain.
    self->out->resize(self->out->size() - qsizetype(self->pub.free_in_buffer));
}

} // namespace

void ByteArrayDestination::attach(j_compress_ptr cinfo, QByteArray* target)
{
    out = target;
    pub.init_destination = &initDestination;
    pub.empty_output_buffer = &emptyDestination;
    pub.term_destination = &termDestination;
    // libjpeg keeps this pointer, so the destination and its target must outlive the compression.
    cinfo->dest = &pub;
}

void setJpegQuantTables(j_compress_ptr cinfo, const JpegQuantTables& tables)
{
    // Scale 100 leaves the values as they are.
    jpeg_add_quant_table(cinfo, 0, tables.luminance.data(), 100, TRUE);
    jpeg_add_quant_table(cinfo, 1, tables.chrominance.data(), 100, TRUE);
}

} // namespace billscan
