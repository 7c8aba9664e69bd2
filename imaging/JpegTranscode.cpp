#include "JpegTranscode.h"

#include "ImageLimits.h"

#include "ImagingError.h"
#include "JpegInternal.h"

#include <algorithm>
#include <array>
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
    } catch (const Failure&) {
        fail("implausible image size");
    }
    // Coefficients of any sampling read and write, but a decoder upsamples
    // only by whole factors: a stream carried over without decoding must be
    // one a viewer can show.
    for (int ci = 0; ci < d.cinfo.num_components; ++ci) {
        const jpeg_component_info& c = d.cinfo.comp_info[ci];
        if (d.cinfo.max_h_samp_factor % c.h_samp_factor != 0 || d.cinfo.max_v_samp_factor % c.v_samp_factor != 0)
            fail("a component's sampling is no whole fraction of the image's");
    }
}

// Colour-difference components take the chrominance table, as encodeJpeg
// assigns it; every other component carries detail and takes luminance.
bool usesChrominance(const jpeg_decompress_struct& cinfo, int component)
{
    return (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_YCCK)
        && (component == 1 || component == 2);
}

// A component's rescaling from its own quantisers to target's:
// round(c * qOld / qNew), halves away from zero, within baseline's limits.
struct Rescale {
    float ratio[DCTSIZE2];
    JCOEF lowest[DCTSIZE2];
    JCOEF highest[DCTSIZE2];
};

Rescale rescaleFor(const jpeg_component_info& component, const JpegQuantTable& target)
{
    const JQUANT_TBL* source = component.quant_table;
    Rescale r;
    for (int k = 0; k < DCTSIZE2; ++k) {
        r.ratio[k] = float(source->quantval[k]) / float(target[size_t(k)]);
        r.lowest[k] = JCOEF(k == 0 ? kMinDc : -kMaxAc);
        r.highest[k] = JCOEF(k == 0 ? kMaxDc : kMaxAc);
    }
    return r;
}

// Rescales `count` rows of `width` blocks each.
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
void rescaleRows(JBLOCKARRAY rows, JDIMENSION count, JDIMENSION width, const Rescale& r)
{
    for (JDIMENSION y = 0; y < count; ++y) {
        JBLOCKROW blocks = rows[y];
        for (JDIMENSION b = 0; b < width; ++b) {
            JCOEF* block = blocks[b];
            for (int k = 0; k < DCTSIZE2; ++k) {
                const int value = block[k];
                // Anything above 2048 is cut to the limit anyway.
                const float scaled = std::min(float(std::abs(value)) * r.ratio[k] + 0.501f, 2048.0f);
                const JCOEF magnitude = JCOEF(scaled);
                block[k] = std::clamp(JCOEF(value < 0 ? -magnitude : magnitude), r.lowest[k], r.highest[k]);
            }
        }
    }
}

// Rescales each component's rows as the encoder first asks for them, while
// they come into the cache for its coding anyway: a pass of its own over a
// page's coefficients (26 MB for a 300 dpi A4 colour page) waited on memory
// for a quarter of a cold export's time. Installed as the compressor's
// access to the coefficient arrays; the encoder walks every row once, in
// order, and allRescaled() says whether it did.
class RescaleOnAccess {
public:
    void add(jvirt_barray_ptr array, const jpeg_component_info& component, const JpegQuantTable& target)
    {
        Component& c = components_[size_t(count_++)];
        c.array = array;
        c.rows = component.height_in_blocks;
        c.width = component.width_in_blocks;
        c.rescale = rescaleFor(component, target);
    }

    void install(j_compress_ptr cinfo)
    {
        access_ = cinfo->mem->access_virt_barray;
        cinfo->client_data = this;
        cinfo->mem->access_virt_barray = &RescaleOnAccess::accessed;
    }

    bool allRescaled() const
    {
        for (int i = 0; i < count_; ++i)
            if (components_[size_t(i)].done < components_[size_t(i)].rows)
                return false;
        return true;
    }

private:
    struct Component {
        jvirt_barray_ptr array = nullptr;
        JDIMENSION rows = 0;
        JDIMENSION width = 0;
        JDIMENSION done = 0;   // rows rescaled, from the top
        Rescale rescale{};
    };

    static JBLOCKARRAY accessed(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                                boolean writable)
    {
        auto& self = *static_cast<RescaleOnAccess*>(cinfo->client_data);
        const JBLOCKARRAY rows = self.access_(cinfo, array, start, count, writable);
        for (int i = 0; i < self.count_; ++i) {
            Component& c = self.components_[size_t(i)];
            if (c.array != array)
                continue;
            // Rows below the picture are padding the encoder does not code.
            const JDIMENSION end = std::min(start + count, c.rows);
            if (start <= c.done && c.done < end) {
                rescaleRows(rows + (c.done - start), end - c.done, c.width, c.rescale);
                c.done = end;
            }
        }
        return rows;
    }

    std::array<Component, MAX_COMPONENTS> components_{};
    int count_ = 0;
    JBLOCKARRAY (*access_)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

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
// are read with the header; libjpeg checks the table number the frame header
// gives a component (any byte) only once it reads the image data, so after
// the header alone it is checked here.
bool tablesFit(const Decompressor& d, const JpegQuantTables& targets, TableFit fit)
{
    for (int ci = 0; ci < d.cinfo.num_components; ++ci) {
        const JQUANT_TBL* table = d.cinfo.comp_info[ci].quant_table;
        if (!table) {
            const int number = d.cinfo.comp_info[ci].quant_tbl_no;
            if (number < 0 || number >= NUM_QUANT_TBLS)
                fail("a component names a quantisation table there cannot be");
            table = d.cinfo.quant_tbl_ptrs[number];
        }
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
    RescaleOnAccess rescale;
    for (int ci = 0; ci < components; ++ci) {
        const bool chrominance = usesChrominance(d.cinfo, ci);
        c.cinfo.comp_info[ci].quant_tbl_no = chrominance ? 1 : 0;
        rescale.add(coefficients[ci], d.cinfo.comp_info[ci], chrominance ? targets.chrominance : targets.luminance);
    }
    jpeg_write_coefficients(&c.cinfo, coefficients);
    rescale.install(&c.cinfo);
    jpeg_finish_compress(&c.cinfo);
    // Never a stream whose coefficients went out on the old scale.
    if (!rescale.allRescaled())
        fail("the encoder skipped rows of the picture");
    return out;
}

} // namespace billscan
