#include "GlyphlessFont.h"

#include <QtEndian>

#include <map>

namespace billscan {

namespace {

// Big-endian fields, as every TrueType table has them.
class Table {
public:
    Table& u16(int value)
    {
        char b[2];
        qToBigEndian<quint16>(quint16(value), b);
        bytes_.append(b, 2);
        return *this;
    }
    Table& u32(quint32 value)
    {
        char b[4];
        qToBigEndian<quint32>(value, b);
        bytes_.append(b, 4);
        return *this;
    }
    Table& zeros(int count)
    {
        bytes_.append(count, '\0');
        return *this;
    }
    Table& raw(const QByteArray& bytes)
    {
        bytes_ += bytes;
        return *this;
    }
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

quint32 checksum(const QByteArray& table)
{
    QByteArray padded = table;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    quint32 sum = 0;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += qFromBigEndian<quint32>(padded.constData() + i);
    return sum;
}

constexpr int kEm = 1000;
constexpr int kGlyphs = 2;

QByteArray head()
{
    return Table()
        .u32(0x00010000)        // version
        .u32(0x00010000)        // fontRevision
        .u32(0)                 // checkSumAdjustment, set once the file is whole
        .u32(0x5F0F3CF5)        // magicNumber
        .u16(0x000B)            // flags: baseline and left sidebearing at 0, integer scaling
        .u16(kEm)
        .zeros(16)              // created, modified: unknown
        .u16(0).u16(quint16(kGlyphlessDescent)).u16(kGlyphlessAdvance).u16(kGlyphlessAscent) // bbox
        .u16(0)                 // macStyle
        .u16(3)                 // lowestRecPPEM
        .u16(2)                 // fontDirectionHint
        .u16(0)                 // indexToLocFormat: short offsets
        .u16(0)                 // glyphDataFormat
        .bytes();
}

QByteArray hhea()
{
    return Table()
        .u32(0x00010000)
        .u16(kGlyphlessAscent).u16(quint16(kGlyphlessDescent)).u16(0) // ascender, descender, lineGap
        .u16(kGlyphlessAdvance)                                       // advanceWidthMax
        .u16(0).u16(0).u16(kGlyphlessAdvance)                         // minLSB, minRSB, xMaxExtent
        .u16(1).u16(0).u16(0)                                         // caret slope rise, run, offset
        .zeros(8)
        .u16(0)                                                       // metricDataFormat
        .u16(kGlyphs)                                                 // numberOfHMetrics
        .bytes();
}

QByteArray maxp()
{
    return Table()
        .u32(0x00010000)
        .u16(kGlyphs)
        .u16(4).u16(1)          // maxPoints, maxContours: the .notdef box
        .u16(0).u16(0)          // composite points, contours
        .u16(2)                 // maxZones
        .u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0) // twilight .. component depth
        .bytes();
}

QByteArray hmtx()
{
    Table t;
    for (int g = 0; g < kGlyphs; ++g)
        t.u16(kGlyphlessAdvance).u16(0);
    return t.bytes();
}

// .notdef is an empty box, as fonts have it; glyph 1 has no outline at all.
QByteArray glyf()
{
    return Table()
        .u16(1)                                                       // one contour
        .u16(100).u16(0).u16(900).u16(kGlyphlessAscent)               // bbox
        .u16(3)                                                       // its last point
        .u16(0)                                                       // no instructions
        .raw(QByteArray("\x01\x01\x01\x01", 4))                       // on-curve, 16-bit x and y
        .u16(100).u16(800).u16(0).u16(quint16(-800))                  // x deltas
        .u16(0).u16(0).u16(kGlyphlessAscent).u16(0)                     // y deltas
        .bytes();
}

QByteArray loca(int notdefLength)
{
    // Short offsets are halved; the empty glyph 1 starts and ends at the end.
    return Table().u16(0).u16(notdefLength / 2).u16(notdefLength / 2).bytes();
}

// A Windows Unicode map giving the space glyph 1, so that the font is a
// complete one for any reader that looks; PDFs choose glyphs by CIDToGIDMap.
QByteArray cmap()
{
    Table sub;
    sub.u16(4).u16(32).u16(0)           // format, length, language
        .u16(4).u16(4).u16(1).u16(0)    // segCountX2, searchRange, entrySelector, rangeShift
        .u16(0x20).u16(0xFFFF)          // endCode
        .u16(0)                         // reservedPad
        .u16(0x20).u16(0xFFFF)          // startCode
        .u16(quint16(1 - 0x20)).u16(1)  // idDelta
        .u16(0).u16(0);                 // idRangeOffset
    return Table().u16(0).u16(1).u16(3).u16(1).u32(12).raw(sub.bytes()).bytes();
}

QByteArray name()
{
    const QString names[] = {
        QString(), QStringLiteral("Billscan Invisible"), QStringLiteral("Regular"),
        QStringLiteral("Billscan Invisible 1.0"), QStringLiteral("Billscan Invisible"),
        QStringLiteral("Version 1.0"), QString::fromLatin1(kGlyphlessName),
    };
    Table records;
    Table strings;
    int count = 0;
    for (int id = 1; id < 7; ++id) {
        QByteArray utf16;
        for (QChar c : names[id])
            utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        records.u16(3).u16(1).u16(0x409).u16(id).u16(int(utf16.size())).u16(int(strings.bytes().size()));
        strings.raw(utf16);
        ++count;
    }
    return Table().u16(0).u16(count).u16(6 + 12 * count).raw(records.bytes()).raw(strings.bytes()).bytes();
}

QByteArray os2()
{
    return Table()
        .u16(4)                                 // version
        .u16(kGlyphlessAdvance)                 // xAvgCharWidth
        .u16(400).u16(5)                        // weight, width class
        .u16(0)                                 // fsType: installable, no restriction on embedding
        .u16(650).u16(600).u16(0).u16(75)       // subscript size and offset
        .u16(650).u16(600).u16(0).u16(350)      // superscript size and offset
        .u16(50).u16(300)                       // strikeout size, position
        .u16(0)                                 // sFamilyClass
        .zeros(10)                              // panose
        .u32(0).u32(0).u32(0).u32(0)            // Unicode ranges
        .raw("NONE")                            // vendor
        .u16(0x40)                              // fsSelection: regular
        .u16(0x20).u16(0xFFFF)                  // first, last character
        .u16(kGlyphlessAscent).u16(quint16(kGlyphlessDescent)).u16(0) // typo ascender, descender, gap
        .u16(kGlyphlessAscent).u16(-kGlyphlessDescent)                // win ascent, descent
        .u32(1).u32(0)                          // code page ranges: Latin 1
        .u16(500).u16(kGlyphlessAscent)         // x height, cap height
        .u16(0).u16(0x20).u16(1)                // default char, break char, max context
        .bytes();
}

QByteArray post()
{
    // Version 3: no glyph names.
    return Table().u32(0x00030000).u32(0).u16(quint16(-100)).u16(50).u32(1).zeros(16).bytes();
}

} // namespace

QByteArray glyphlessTrueType()
{
    const QByteArray notdef = glyf();
    // Sorted by tag, as the table directory must be.
    const std::map<QByteArray, QByteArray> tables = {
        {"OS/2", os2()}, {"cmap", cmap()}, {"glyf", notdef}, {"head", head()}, {"hhea", hhea()},
        {"hmtx", hmtx()}, {"loca", loca(int(notdef.size()))}, {"maxp", maxp()}, {"name", name()},
        {"post", post()},
    };
    const int count = int(tables.size());
    // searchRange and friends for 10 tables: the largest power of two is 8.
    Table directory;
    directory.u32(0x00010000).u16(count).u16(8 * 16).u16(3).u16(count * 16 - 8 * 16);
    QByteArray body;
    qsizetype offset = 12 + 16 * count;
    qsizetype headAt = 0;
    for (const auto& [tag, table] : tables) {
        directory.raw(tag).u32(checksum(table)).u32(quint32(offset)).u32(quint32(table.size()));
        if (tag == "head")
            headAt = offset;
        QByteArray padded = table;
        padded.append((4 - padded.size() % 4) % 4, '\0');
        body += padded;
        offset += padded.size();
    }
    QByteArray font = directory.bytes() + body;
    qToBigEndian<quint32>(0xB1B0AFBA - checksum(font), font.data() + headAt + 8);
    return font;
}

} // namespace billscan
