#include "JpegTranscode.h"

#include "ImageLimits.h"

#include "ImagingError.h"
#include "JpegInternal.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace billscan {

namespace {

constexpr char kSoi[] = "\xFF\xD8";
constexpr char kEoi[] = "\xFF\xD9";

// Largest magnitudes baseline Huffman coding can carry for 8-bit samples:
// 10 bits for AC coefficients, and DC values whose differences fit 11 bits.
// Real pages never reach them; a stream with odd tables or damaged values
// must not make libjpeg write an invalid stream.
constexpr int kMaxAc = 1023;
constexpr int kMinDc = -1024;
constexpr int kMaxDc = 1023;

[[noreturn]] void fail(const std::string& what)
{
    throw ImagingError(kImagCorrupt, "JPEG stream: " + what);
}

// libjpeg's own words: "Premature end of JPEG file", "Corrupt JPEG data:
// bad Huffman code", "Unsupported JPEG data precision 12", ...
[[noreturn]] void failDamaged(const JpegErrorManager& errors)
{
    fail(errors.message);
}

// Runs up to the first scan. The caller has set the jump target.
void readHeader(Decompressor& d, const QByteArray& stream)
{
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(stream.constData()),
                 static_cast<unsigned long>(stream.size()));
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK)
        fail("holds no image");
    if (d.cinfo.err->num_warnings > 0)
        failDamaged(d.errors);
    const qint64 samples = qint64(d.cinfo.image_width) * d.cinfo.image_height * d.cinfo.num_components;
    try {
        checkPageSize({}, d.cinfo.image_width, d.cinfo.image_height, samples, stream.size(),
                      d.cinfo.arith_code ? 0.0 : expansion::kJpeg);
    } catch (const ImagingError&) {
        fail("implausible image size");
    }
}

// Colour-difference components take the chrominance table, as encodeJpeg
// assigns it; every other component carries detail and takes luminance.
bool usesChrominance(const jpeg_decompress_struct& cinfo, int component)
{
    return (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_YCCK)
        && (component == 1 || component == 2);
}

// Rescales a component's coefficients from its own quantisers to target's:
// round(c * qOld / qNew), halves away from zero, within baseline's limits.
//
// One branch-free pass over every position, so that the compiler vectorises
// it; skipping zeros or unchanged positions costs more in mispredictions than
// it saves, and single precision does four positions per instruction where
// double does two. It is exact enough: |c| * qOld / qNew is a multiple of
// 1 / qNew (qNew <= 255), so unless it is exactly a half it lies at least
// 1/510 from one. Below the 2048 cut, ratio, product and sum err by less than
// 4e-4 together, so the 0.001 added to the half settles exact halves that the
// product may land just below, and moves nothing else across. (Checked
// against integer rounding for every pair of baseline quantisers and every
// value below the limits.) An unchanged position has ratio 1 and keeps its
// value.
//
// Built twice where the compiler can: with AVX2 a pass does eight positions
// at once, and the processor picks the build it can run when the program
// starts.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void requantizeComponent(j_decompress_ptr cinfo, jvirt_barray_ptr coefficients,
                         const jpeg_component_info& component, const JpegQuantTable& target)
{
    const JQUANT_TBL* source = component.quant_table;
    float ratio[DCTSIZE2];
    JCOEF lowest[DCTSIZE2];
    JCOEF highest[DCTSIZE2];
    for (int k = 0; k < DCTSIZE2; ++k) {
        ratio[k] = float(source->quantval[k]) / float(target[size_t(k)]);
        lowest[k] = JCOEF(k == 0 ? kMinDc : -kMaxAc);
        highest[k] = JCOEF(k == 0 ? kMaxDc : kMaxAc);
    }
    const int rowsPerAccess = component.v_samp_factor;
    for (JDIMENSION row = 0; row < component.height_in_blocks; row += JDIMENSION(rowsPerAccess)) {
        JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(cinfo), coefficients, row, JDIMENSION(rowsPerAccess), TRUE);
        const JDIMENSION count =
            std::min<JDIMENSION>(JDIMENSION(rowsPerAccess), component.height_in_blocks - row);
        for (JDIMENSION r = 0; r < count; ++r) {
            JBLOCKROW blocks = rows[r];
            for (JDIMENSION b = 0; b < component.width_in_blocks; ++b) {
                JCOEF* block = blocks[b];
                for (int k = 0; k < DCTSIZE2; ++k) {
                    const int value = block[k];
                    // Anything above 2048 is cut to the limit anyway.
                    const float scaled = std::min(float(std::abs(value)) * ratio[k] + 0.501f, 2048.0f);
                    const JCOEF magnitude = JCOEF(scaled);
                    block[k] = std::clamp(JCOEF(value < 0 ? -magnitude : magnitude), lowest[k], highest[k]);
                }
            }
        }
    }
}

} // namespace

QByteArray mergeJpegTables(const QByteArray& tables, const QByteArray& strip)
{
    if (!strip.startsWith(kSoi))
        fail("TIFF strip does not begin with SOI");
    if (tables.isEmpty())
        return strip;
    if (!tables.startsWith(kSoi) || !tables.endsWith(kEoi))
        fail("TIFF JPEG tables are not a tables-only stream (SOI ... EOI)");
    QByteArray merged;
    merged.reserve(tables.size() + strip.size() - 4);
    merged.append(tables.constData(), tables.size() - 2);
    merged.append(strip.constData() + 2, strip.size() - 2);
    return merged;
}

namespace {

JpegStreamInfo streamInfo(const Decompressor& d)
{
    JpegStreamInfo info;
    info.width = int(d.cinfo.image_width);
    info.height = int(d.cinfo.image_height);
    info.components = d.cinfo.num_components;
    info.adobeRgb = d.cinfo.num_components == 3 && d.cinfo.jpeg_color_space == JCS_RGB;
    info.progressive = d.cinfo.progressive_mode;
    info.arithmetic = d.cinfo.arith_code;
    return info;
}

enum class TableFit { CoarseEnough, Exact };

// Whether every component's quantisers are already at least as coarse as
// its target at every position, or with Exact the target itself. The tables
// are read with the header.
bool tablesFit(const Decompressor& d, const JpegQuantTables& targets, TableFit fit)
{
    for (int ci = 0; ci < d.cinfo.num_components; ++ci) {
        const JQUANT_TBL* table = d.cinfo.comp_info[ci].quant_table;
        if (!table)
            table = d.cinfo.quant_tbl_ptrs[d.cinfo.comp_info[ci].quant_tbl_no];
        if (!table)
            fail("a component has no quantisation table");
        const JpegQuantTable& target = usesChrominance(d.cinfo, ci) ? targets.chrominance : targets.luminance;
        for (int k = 0; k < DCTSIZE2; ++k) {
            const unsigned quantiser = table->quantval[k];
            if (fit == TableFit::Exact ? quantiser != target[size_t(k)] : quantiser < target[size_t(k)])
                return false;
        }
    }
    return true;
}

bool coarseEnough(const Decompressor& d, const JpegQuantTables& targets)
{
    return tablesFit(d, targets, TableFit::CoarseEnough);
}

bool headerTablesFit(const QByteArray& stream, int factorOne, int factorTwo,
                     const std::function<bool(const JpegStreamInfo&)>& accept, TableFit fit)
{
    Decompressor d;
    d.cinfo.err = d.errors.install();
    if (setjmp(d.errors.jump))
        failDamaged(d.errors);
    readHeader(d, stream);
    if (accept && !accept(streamInfo(d)))
        throw ImagingError(kImagCorrupt, "the page's JPEG stream does not match its directory");
    return tablesFit(d, jpegQuantTables(factorOne, factorTwo), fit);
}

} // namespace

JpegStreamInfo inspectJpeg(const QByteArray& stream)
{
    Decompressor d;
    d.cinfo.err = d.errors.install();
    if (setjmp(d.errors.jump))
        failDamaged(d.errors);
    readHeader(d, stream);
    return streamInfo(d);
}

bool jpegNeedsNoRequantizing(const QByteArray& stream, int factorOne, int factorTwo,
                             const std::function<bool(const JpegStreamInfo&)>& accept)
{
    return headerTablesFit(stream, factorOne, factorTwo, accept, TableFit::CoarseEnough);
}

bool jpegHasQuantTables(const QByteArray& stream, int factorOne, int factorTwo,
                        const std::function<bool(const JpegStreamInfo&)>& accept)
{
    return headerTablesFit(stream, factorOne, factorTwo, accept, TableFit::Exact);
}

QByteArray requantizeJpeg(const QByteArray& stream, int factorOne, int factorTwo,
                          const std::function<bool(const JpegStreamInfo&)>& accept)
{
    const JpegQuantTables targets = jpegQuantTables(factorOne, factorTwo);
    Decompressor d;
    Compressor c;
    QByteArray out;
    d.cinfo.err = d.errors.install();
    c.cinfo.err = c.errors.install();
    if (setjmp(d.errors.jump))
        failDamaged(d.errors);
    if (setjmp(c.errors.jump))
        fail(std::string("cannot write the requantised stream: ") + c.errors.message);

    readHeader(d, stream);
    if (accept && !accept(streamInfo(d)))
        throw ImagingError(kImagCorrupt, "the page's JPEG stream does not match its directory");
    // The tables are known from the header; the coefficients are read
    // either way, to tell a sound stream from a damaged one.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d.cinfo);
    // Truncation and damaged entropy data are only warnings to libjpeg, which
    // fills in the rest; such a page must not pass as sound.
    if (d.cinfo.err->num_warnings > 0)
        failDamaged(d.errors);
    if (!coefficients)
        fail("holds no image data");

    const int components = d.cinfo.num_components;
    if (coarseEnough(d, targets))
        return stream;

    if (d.cinfo.progressive_mode)
        fail("progressive streams are not requantised");
    if (d.cinfo.arith_code)
        fail("arithmetic-coded streams are not requantised");
    if (components != 1 && components != 3)
        fail("only grey and three-component streams are requantised");

    jpeg_create_compress(&c.cinfo);
    c.created = true;
    // Rarely larger than the finer stream it comes from.
    out.resize(stream.size() + 65536);
    c.destination.attach(&c.cinfo, &out);
    // Colour space, sampling, component ids and JFIF density as the source has them.
    jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
    setJpegQuantTables(&c.cinfo, targets);
    for (int ci = 0; ci < components; ++ci) {
        const bool chrominance = usesChrominance(d.cinfo, ci);
        c.cinfo.comp_info[ci].quant_tbl_no = chrominance ? 1 : 0;
        requantizeComponent(&d.cinfo, coefficients[ci], d.cinfo.comp_info[ci],
                            chrominance ? targets.chrominance : targets.luminance);
    }
    jpeg_write_coefficients(&c.cinfo, coefficients);
    jpeg_finish_compress(&c.cinfo);
    return out;
}

} // namespace billscan
