/*
 * Parses a compiled gettext catalogue held in memory into a hash from source text to translation.
 * fromData checks the header and the extent of both tables, then walks them in step, with Reader
 * doing each bounds-checked access. Structural damage discards the whole catalogue, while an entry
 * with an empty or undecodable translation is merely skipped. translate then falls back to the
 * source text for whatever the hash lacks.
 */
#include "MessageCatalog.h"

#include <QFile>
#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace billscan {

namespace {

constexpr quint32 kMagic = 0x950412de;

// The part before the first NUL: a plural entry holds its forms one after
// the other, and we use the first.
QByteArray FirstForm(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// Entries are accepted in UTF-8 (ASCII being part of it) only: no catalogue
// of the texts we translate is in anything else.
bool IsUtf8Header(const QByteArray& header)
{
    const qsizetype at = header.indexOf("charset=");
    // A header naming no charset is accepted; fromData still checks each translation as UTF-8.
    if (at < 0)
        return true;
    QByteArray charset = header.mid(at + 8);
    const qsizetype end = charset.indexOf('\n');
    if (end >= 0)
        charset.truncate(end);
    charset = charset.trimmed().toLower();
    return charset == "utf-8" || charset == "utf8" || charset == "ascii" || charset == "us-ascii";
}

class Reader {
public:
    explicit Reader(const QByteArray& data) : data_(data)
    {
        if (data_.size() >= 4) {
            const auto* p = reinterpret_cast<const uchar*>(data_.constData());
            const quint32 little = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
            const quint32 big = quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
            // The magic number shows the byte order: whichever reading matches is the order word()
            // uses for every later number.
            valid_ = little == kMagic || big == kMagic;
            bigEndian_ = big == kMagic && little != kMagic;
        }
    }
    bool valid() const { return valid_; }

    std::optional<quint32> word(qint64 offset) const
    {
        if (offset < 0 || offset + 4 > data_.size())
            return std::nullopt;
        const auto* p = reinterpret_cast<const uchar*>(data_.constData() + offset);
        return bigEndian_ ? quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24
                          : quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    }

    // The string described at `entry` of a table: its length, then its offset.
    std::optional<QByteArray> string(qint64 entry) const
    {
        const auto length = word(entry), offset = word(entry + 4);
        // Added as 64-bit values, since two large 32-bit numbers could wrap to a small sum and
        // pass the check.
        if (!length || !offset || qint64(*offset) + qint64(*length) > data_.size())
            return std::nullopt;
        return data_.mid(qsizetype(*offset), qsizetype(*length));
    }

private:
    // Only a reference, so the bytes must outlive the reader.
    const QByteArray& data_;
    bool valid_ = false;
    bool bigEndian_ = false;
};

} // namespace

MessageCatalog MessageCatalog::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromData(file.readAll());
}

MessageCatalog MessageCatalog::fromData(const QByteArray& data)
{
    const Reader reader(data);
    if (!reader.valid())
        return {};
    const auto revision = reader.word(4), count = reader.word(8);
    const auto originals = reader.word(12), translations = reader.word(16);
    // Major revisions 0 and 1 share this layout; a later one may not.
    if (!revision || (*revision >> 16) > 1 || !count || !originals || !translations)
        return {};
    // Each table entry takes 8 bytes, a length and an offset: 3 entries from offset 28 need 52
    // bytes. Checking this first rejects an absurd count before the loop starts.
    if (qint64(*originals) + 8 * qint64(*count) > data.size()
        || qint64(*translations) + 8 * qint64(*count) > data.size())
        return {};

    MessageCatalog catalog;
    for (quint32 i = 0; i < *count; ++i) {
        const auto original = reader.string(*originals + 8 * qint64(i));
        const auto translation = reader.string(*translations + 8 * qint64(i));
        if (!original || !translation)
            return {};
        if (original->isEmpty()) {   // the header
            if (!IsUtf8Header(*translation))
                return {};
            continue;
        }
        const QByteArray text = FirstForm(*translation);
        // An untranslated entry is left out, so that translate() returns the source text rather
        // than nothing.
        if (text.isEmpty())
            continue;
        // A fresh decoder for each entry keeps one bad translation's error state from affecting
        // the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(text);
        if (decoder.hasError())
            continue;
        // The key is cut at its NUL too, so "file\0files" is found under "file", where
        // translate()'s strlen also stops. A repeated key keeps its last translation.
        catalog.messages_.insert(FirstForm(*original), decoded);
    }
    return catalog;
}

QString MessageCatalog::translate(const char* text) const
{
    if (!text)
        return {};
    // Wraps the caller's bytes without copying them, which is enough for a key used only during
    // this lookup.
    const QByteArray key = QByteArray::fromRawData(text, qsizetype(std::strlen(text)));
    const auto it = messages_.constFind(key);
    return it != messages_.constEnd() ? *it : QString::fromUtf8(text);
}

} // namespace billscan
