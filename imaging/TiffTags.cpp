#include "TiffTags.h"

#include <cstdint>

namespace billscan {

namespace {

// How libtiff hands a tag's value over (TIFFGetField / TIFFSetField).
enum class Form {
    Short,      // uint16_t
    Long,       // uint32_t
    Real,       // float out, double in
    Text,       // char*
    ShortPair,  // two uint16_t
    Reals,      // float*, a fixed count per tag
    Counted,    // uint32_t count, then a pointer to the values
    Shorts,     // uint16_t count, then uint16_t* (extra samples)
    ColourMap,  // three uint16_t* of 2^BitsPerSample entries
};

struct Tag {
    uint32_t tag;
    Form form;
    TiffTagGroup group;
};

// In the order they are set: libtiff wants the compression before its
// options, bits and samples per pixel before the colour map and the extra
// samples.
constexpr Tag kTags[] = {
    {TIFFTAG_IMAGEWIDTH, Form::Long, kTagsLayout},
    {TIFFTAG_IMAGELENGTH, Form::Long, kTagsLayout},
    {TIFFTAG_ROWSPERSTRIP, Form::Long, kTagsLayout},
    {TIFFTAG_TILEWIDTH, Form::Long, kTagsLayout},
    {TIFFTAG_TILELENGTH, Form::Long, kTagsLayout},
    {TIFFTAG_BITSPERSAMPLE, Form::Short, kTagsSamples},
    {TIFFTAG_SAMPLESPERPIXEL, Form::Short, kTagsSamples},
    {TIFFTAG_PLANARCONFIG, Form::Short, kTagsSamples},
    {TIFFTAG_PHOTOMETRIC, Form::Short, kTagsSamples},
    {TIFFTAG_SAMPLEFORMAT, Form::Short, kTagsSamples},
    {TIFFTAG_EXTRASAMPLES, Form::Shorts, kTagsSamples},
    {TIFFTAG_COLORMAP, Form::ColourMap, kTagsSamples},
    {TIFFTAG_YCBCRSUBSAMPLING, Form::ShortPair, kTagsSamples},
    {TIFFTAG_YCBCRPOSITIONING, Form::Short, kTagsSamples},
    {TIFFTAG_YCBCRCOEFFICIENTS, Form::Reals, kTagsSamples},
    {TIFFTAG_REFERENCEBLACKWHITE, Form::Reals, kTagsSamples},
    {TIFFTAG_MINSAMPLEVALUE, Form::Short, kTagsSamples},
    {TIFFTAG_MAXSAMPLEVALUE, Form::Short, kTagsSamples},
    {TIFFTAG_THRESHHOLDING, Form::Short, kTagsSamples},
    {TIFFTAG_INKSET, Form::Short, kTagsSamples},
    {TIFFTAG_COMPRESSION, Form::Short, kTagsCoding},
    {TIFFTAG_FILLORDER, Form::Short, kTagsCoding},
    {TIFFTAG_PREDICTOR, Form::Short, kTagsCoding},
    {TIFFTAG_GROUP3OPTIONS, Form::Long, kTagsCoding},
    {TIFFTAG_GROUP4OPTIONS, Form::Long, kTagsCoding},
    {TIFFTAG_JPEGTABLES, Form::Counted, kTagsJpegTables},
    {TIFFTAG_SUBFILETYPE, Form::Long, kTagsDescription},
    {TIFFTAG_ORIENTATION, Form::Short, kTagsDescription},
    {TIFFTAG_XRESOLUTION, Form::Real, kTagsDescription},
    {TIFFTAG_YRESOLUTION, Form::Real, kTagsDescription},
    {TIFFTAG_RESOLUTIONUNIT, Form::Short, kTagsDescription},
    {TIFFTAG_XPOSITION, Form::Real, kTagsDescription},
    {TIFFTAG_YPOSITION, Form::Real, kTagsDescription},
    {TIFFTAG_PAGENUMBER, Form::ShortPair, kTagsDescription},
    {TIFFTAG_HALFTONEHINTS, Form::ShortPair, kTagsDescription},
    {TIFFTAG_DOCUMENTNAME, Form::Text, kTagsDescription},
    {TIFFTAG_IMAGEDESCRIPTION, Form::Text, kTagsDescription},
    {TIFFTAG_MAKE, Form::Text, kTagsDescription},
    {TIFFTAG_MODEL, Form::Text, kTagsDescription},
    {TIFFTAG_PAGENAME, Form::Text, kTagsDescription},
    {TIFFTAG_SOFTWARE, Form::Text, kTagsDescription},
    {TIFFTAG_DATETIME, Form::Text, kTagsDescription},
    {TIFFTAG_ARTIST, Form::Text, kTagsDescription},
    {TIFFTAG_HOSTCOMPUTER, Form::Text, kTagsDescription},
    {TIFFTAG_COPYRIGHT, Form::Text, kTagsDescription},
    {TIFFTAG_TARGETPRINTER, Form::Text, kTagsDescription},
    {TIFFTAG_WHITEPOINT, Form::Reals, kTagsDescription},
    {TIFFTAG_PRIMARYCHROMATICITIES, Form::Reals, kTagsDescription},
    {TIFFTAG_ICCPROFILE, Form::Counted, kTagsDescription},
    {TIFFTAG_XMLPACKET, Form::Counted, kTagsDescription},
    {TIFFTAG_PHOTOSHOP, Form::Counted, kTagsDescription},
    {TIFFTAG_RICHTIFFIPTC, Form::Counted, kTagsDescription},
};

uint32_t resolutionSource(uint32_t tag, bool swap)
{
    if (!swap)
        return tag;
    return tag == TIFFTAG_XRESOLUTION ? TIFFTAG_YRESOLUTION : tag == TIFFTAG_YRESOLUTION ? TIFFTAG_XRESOLUTION : tag;
}

// Copies one tag when from has it; true when there was nothing to copy.
bool copyTag(TIFF* from, TIFF* to, const Tag& t, bool swapResolution)
{
    const uint32_t source = resolutionSource(t.tag, swapResolution);
    switch (t.form) {
    case Form::Short: {
        uint16_t v = 0;
        return !TIFFGetField(from, source, &v) || TIFFSetField(to, t.tag, v);
    }
    case Form::Long: {
        uint32_t v = 0;
        return !TIFFGetField(from, source, &v) || TIFFSetField(to, t.tag, v);
    }
    case Form::Real: {
        float v = 0;
        return !TIFFGetField(from, source, &v) || TIFFSetField(to, t.tag, double(v));
    }
    case Form::Text: {
        char* v = nullptr;
        return !TIFFGetField(from, source, &v) || !v || TIFFSetField(to, t.tag, v);
    }
    case Form::ShortPair: {
        uint16_t a = 0, b = 0;
        return !TIFFGetField(from, source, &a, &b) || TIFFSetField(to, t.tag, a, b);
    }
    case Form::Reals: {
        float* v = nullptr;
        return !TIFFGetField(from, source, &v) || !v || TIFFSetField(to, t.tag, v);
    }
    case Form::Counted: {
        uint32_t count = 0;
        void* v = nullptr;
        return !TIFFGetField(from, source, &count, &v) || !v || TIFFSetField(to, t.tag, count, v);
    }
    case Form::Shorts: {
        uint16_t count = 0;
        uint16_t* v = nullptr;
        return !TIFFGetField(from, source, &count, &v) || !v || TIFFSetField(to, t.tag, count, v);
    }
    case Form::ColourMap: {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        return !TIFFGetField(from, source, &r, &g, &b) || !r || TIFFSetField(to, t.tag, r, g, b);
    }
    }
    return true;
}

bool isListed(uint32_t tag)
{
    for (const Tag& t : kTags)
        if (t.tag == tag)
            return true;
    return false;
}

// Tags libtiff does not know (a scanner's or another program's own) come in
// as anonymous fields holding their values as read; the new page gets the
// same field and values. Known tags outside the list are not copied: each
// has its own way of being passed, which only a list can get right.
bool copyPrivateTags(TIFF* from, TIFF* to)
{
    const int count = TIFFGetTagListCount(from);
    for (int i = 0; i < count; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(from, i);
        const TIFFField* field = TIFFFindField(from, tag, TIFF_ANY);
        if (!field || !TIFFFieldIsAnonymous(field) || isListed(tag))
            continue;
        const TIFFDataType type = TIFFFieldDataType(field);
        if (type == TIFF_IFD || type == TIFF_IFD8)
            continue;
        if (!TIFFFindField(to, tag, TIFF_ANY)) {
            TIFFFieldInfo info{tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1,
                               const_cast<char*>(TIFFFieldName(field))};
            if (TIFFMergeFieldInfo(to, &info, 1) != 0)
                return false;
        }
        uint32_t n = 0;
        void* values = nullptr;
        if (TIFFGetField(from, tag, &n, &values) && values && !TIFFSetField(to, tag, n, values))
            return false;
    }
    return true;
}

} // namespace

bool copyTiffTags(TIFF* from, TIFF* to, unsigned groups, bool swapResolution)
{
    for (const Tag& t : kTags)
        if ((groups & t.group) && !copyTag(from, to, t, swapResolution))
            return false;
    return !(groups & kTagsDescription) || copyPrivateTags(from, to);
}

} // namespace billscan
