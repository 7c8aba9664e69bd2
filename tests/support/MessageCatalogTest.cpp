/*
 * Builds compiled gettext catalogues in memory and checks what MessageCatalog makes of them.
 * MoFile lays out a list of message pairs in either byte order, and Messages supplies the sample
 * that the tests share. Good catalogues must translate what they can and return other texts
 * unchanged, while the damaged ones, made by cutting or patching the same sample, must come out
 * empty.
 */
#include "MessageCatalog.h"

#include "TestFolder.h"

#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

namespace billscan::test {
namespace {

using Entries = std::vector<std::pair<QByteArray, QByteArray>>;

// A compiled catalogue as msgfmt lays it out: header, the table of originals,
// the table of translations, then the strings, each ending in a NUL.
QByteArray MoFile(const Entries& entries, bool bigEndian = false)
{
    QByteArray out;
    // Appends 32 bits in the chosen byte order. The magic number goes through it too, which is how
    // a reader can tell the order: de 12 04 95 is little-endian, 95 04 12 de big-endian.
    const auto word = [&](quint32 w) {
        for (int i = 0; i < 4; ++i)
            out.append(char(bigEndian ? w >> (24 - 8 * i) : w >> (8 * i)));
    };
    const quint32 n = quint32(entries.size());
    // The header is seven words, 28 bytes, and each table takes 8 bytes an entry, a length and an
    // offset. For the six sample messages the tables start at 28 and 76 and the strings at 124.
    const quint32 originals = 28, translations = originals + 8 * n;
    quint32 strings = translations + 8 * n;
    word(0x950412de);
    word(0);
    word(n);
    word(originals);
    word(translations);
    word(0);   // no hash table
    word(0);
    QByteArray text;
    const auto table = [&](bool translated) {
        for (const auto& [original, translation] : entries) {
            const QByteArray& s = translated ? translation : original;
            // The stored length leaves out the closing NUL, though the NUL still takes up a byte
            // before the next string.
            word(quint32(s.size()));
            word(strings + quint32(text.size()));
            text += s + '\0';
        }
    };
    // Originals must come first: each call adds both its table and its strings, and the offsets
    // count the strings gathered so far.
    table(false);
    table(true);
    return out + text;
}

const QByteArray kHeader = "Content-Type: text/plain; charset=UTF-8\n";

Entries Messages()
{
    // The entries are not sorted by original, so a lookup that relied on sorted order could miss
    // some.
    return {{"", kHeader},
            {"Scan mode", "扫描模式"},
            {"Color", "彩色"},
            {QByteArray("%d page\0%d pages", 15), QByteArray("%d 页", 6)},
            {"Broken", "\xff\xfe"},   // not UTF-8
            {"Untranslated", ""}};
}

TEST(MessageCatalogTest, TranslatesWhatItHasAndLeavesTheRest)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const MessageCatalog catalog = MessageCatalog::fromData(MoFile(Messages(), bigEndian));
        EXPECT_EQ(catalog.translate("Scan mode"), "扫描模式");
        EXPECT_EQ(catalog.translate("Color"), "彩色");
        // A plural entry is found by its singular, the part before the NUL.
        EXPECT_EQ(catalog.translate("%d page"), "%d 页");
        EXPECT_EQ(catalog.translate("Broken"), "Broken");
        EXPECT_EQ(catalog.translate("Untranslated"), "Untranslated");
        EXPECT_EQ(catalog.translate("Gray"), "Gray");
        // The empty original carries the catalogue's header, which must not come out as a
        // translation.
        EXPECT_EQ(catalog.translate(""), "");
    }
}

TEST(MessageCatalogTest, ReadsAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("messages.mo");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(MoFile(Messages()));
    // Closing flushes the buffered bytes; before that the catalogue could read a short file.
    f.close();
    EXPECT_EQ(MessageCatalog::fromFile(path).translate("Scan mode"), "扫描模式");
    EXPECT_TRUE(MessageCatalog::fromFile(dir.filePath("missing.mo")).isEmpty());
}

struct DamageCase {
    const char* name;
    std::function<QByteArray()> data;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Overwrites four bytes little-endian, matching MoFile's default order. Offset 4 is the revision,
// 8 the count, 16 the position of the translations table, and 28 + 8 + 4 the string offset of the
// second original.
QByteArray Patched(qsizetype at, quint32 value)
{
    QByteArray data = MoFile(Messages());
    for (int i = 0; i < 4; ++i)
        data[at + i] = char(value >> (8 * i));
    return data;
}

class DamagedCatalogTest : public ::testing::TestWithParam<DamageCase> {};

// Whatever is wrong with the file, nothing is translated and nothing
// crashes: the texts stay as the backend wrote them.
TEST_P(DamagedCatalogTest, TranslatesNothing)
{
    const MessageCatalog catalog = MessageCatalog::fromData(GetParam().data());
    EXPECT_TRUE(catalog.isEmpty());
    EXPECT_EQ(catalog.translate("Scan mode"), "Scan mode");
}

// Some values target 32-bit overflow: 0x10000000 entries at 16 bytes for both tables make exactly
// 2^32, and 0xfffffff0 plus a 48-byte table wraps round to 32, which would look in range.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCatalogTest,
    ::testing::Values(
        DamageCase{"Empty", [] { return QByteArray(); }},
        DamageCase{"NotACatalogue", [] { return QByteArray("Scan mode=扫描模式\n"); }},
        DamageCase{"HeaderCut", [] { return MoFile(Messages()).left(20); }},
        DamageCase{"StringsCut", [] { return MoFile(Messages()).chopped(20); }},
        DamageCase{"TablesCut", [] { return MoFile(Messages()).left(60); }},
        DamageCase{"LaterRevision", [] { return Patched(4, 2u << 16); }},
        DamageCase{"CountPastTheEnd", [] { return Patched(8, 0x10000000); }},
        DamageCase{"TablePastTheEnd", [] { return Patched(16, 0xfffffff0); }},
        DamageCase{"StringPastTheEnd", [] { return Patched(28 + 8 + 4, 0xfffffff0); }},
        DamageCase{"OtherCharset",
                   [] {
                       // Entry 0 is the header, so only the declared charset differs from the good
                       // sample.
                       Entries e = Messages();
                       e[0].second = "Content-Type: text/plain; charset=GB2312\n";
                       return MoFile(e);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace billscan::test
