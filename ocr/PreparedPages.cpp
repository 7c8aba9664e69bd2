#include "PreparedPages.h"

#include "BillReader.h"
#include "Files.h"
#include "TempFiles.h"
#include "ImagingError.h"
#include "KeptFiles.h"
#include "OcrResults.h"
#include "PathUtil.h"
#include "PdfWriter.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <map>

#include <xxhash.h>

#include <memory>
#include <new>

namespace billscan {

namespace {

// Far above any page's stream (a 600 dpi A3 colour page at the export's
// tables is a few megabytes); anything larger is not ours.
constexpr qint64 kMaxStreamBytes = 64 << 20;
constexpr qsizetype kSealBytes = qsizetype(sizeof(XXH128_canonical_t));

// What preparing leaves free on the batch's disk: the scan stores the bills,
// and a stream kept to save the export time must never be why a scanned page
// found no room. About two hundred colour pages.
constexpr qint64 kRoomLeftForScans = qint64(256) << 20;

bool isWholeJpeg(const QByteArray& stream)
{
    return stream.size() >= 4 && stream.startsWith("\xff\xd8") && stream.endsWith("\xff\xd9");
}

// What follows the stream in its file. The export takes a kept stream
// without decoding it, and the bill it stands for is deleted once exported:
// a few bytes changed on the disk, or a file put under another page's name,
// would go into the PDF unnoticed, with no page left to tell. What it guards
// against is damage and mix-ups, not forgery (whoever can write the batch
// folder can write its bills), so a fast non-cryptographic hash does: XXH3
// checks a stream at memory speed, where SHA-256 made checking the kept
// streams a good part of a prepared export's time.
QByteArray seal(const QString& key, const QByteArray& stream)
{
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        throw std::bad_alloc();
    const QByteArray head = "billscan prepared page 2\n" + key.toLatin1() + '\n';
    XXH3_128bits_update(state.get(), head.constData(), size_t(head.size()));
    XXH3_128bits_update(state.get(), stream.constData(), size_t(stream.size()));
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), kSealBytes);
}

} // namespace

QString PreparedPages::folderName()
{
    return QStringLiteral(".pdfpages");
}

PreparedPages::PreparedPages(const QString& batchFolder) : folder_(PathJoin(batchFolder, folderName())) {}

QString PreparedPages::pagePath(const QString& key) const
{
    return IsPageKey(key) ? PathJoin(folder_, key + QStringLiteral(".jpg")) : QString();
}

std::optional<QByteArray> PreparedPages::lookup(const QString& key) const
{
    const QString path = pagePath(key);
    if (path.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> stream = ReadKeptFile(path, kMaxStreamBytes + kSealBytes);
    if (!stream || stream->size() < kSealBytes)
        return std::nullopt;
    const QByteArray sealed = stream->right(kSealBytes);
    stream->chop(kSealBytes);
    if (!isWholeJpeg(*stream) || seal(key, *stream) != sealed)
        return std::nullopt;
    return stream;
}

bool PreparedPages::contains(const QString& key) const
{
    const QString path = pagePath(key);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() >= 4 + kSealBytes
        && info.size() <= kMaxStreamBytes + kSealBytes;
}

void PreparedPages::store(const QString& key, const QByteArray& stream) const
{
    const QString path = pagePath(key);
    if (path.isEmpty())
        throw FileError(QStringLiteral("not a page key: ") + key);
    if (!isWholeJpeg(stream))
        throw FileError(QStringLiteral("not a JPEG stream for the page ") + key);
    MakeKeptFolder(folder_);
    WriteThroughTemp(path, [&](const QString& temp) { WriteFileContents(temp, stream + seal(key, stream)); });
}

int PreparedPages::forget(const std::vector<QString>& keys) const
{
    QStringList paths;
    for (const QString& key : keys)
        paths.append(pagePath(key));
    return RemoveKeptFiles(folder_, paths);
}

int PreparedPages::removeAll() const
{
    return RemoveAllKeptFiles(folder_, QStringLiteral(".jpg"));
}

int PreparedPages::removeStaleTemps() const
{
    return QFileInfo(folder_).isDir() && !IsLinkedElsewhere(folder_) ? RemoveStaleTempFiles(folder_) : 0;
}

int PreparePdfPages(const QString& billPath, int jpegFactor, const std::function<bool()>& stop)
{
    const PreparedPages kept(QFileInfo(billPath).absolutePath());
    const PdfWriter writer(PdfCompression::Jpeg, jpegFactor, jpegFactor);
    int prepared = 0;
    int pages = 1;
    // A run of pages at a time, read with the bill open once (a long bill is
    // not walked from its start for every page), and closed while they are
    // requantised: a bill is renamed, turned or exported meanwhile.
    constexpr int kPagesARun = 128;
    constexpr qsizetype kBytesARun = qsizetype(32) << 20;
    for (int first = 1; first <= pages;) {
        struct JpegPage {
            int page;
            StoredPage stored;
            QString key;
        };
        std::vector<JpegPage> run;
        {
            BillReader reader(billPath);
            pages = reader.pageCount();
            qsizetype bytes = 0;
            for (; first <= pages && bytes < kBytesARun && int(run.size()) < kPagesARun; ++first) {
                if (stop && stop())
                    return prepared;
                reader.seek(first);
                BillReader::StoredAndKey read = reader.storedAndKey();
                if (!read.stored || read.stored->coding != StoredPage::Coding::Jpeg)
                    continue;
                bytes += read.stored->data.size();
                run.push_back({first, std::move(*read.stored), read.key.key()});
            }
        }
        std::map<int, QString> stored;   // page -> key, kept in this run
        for (const JpegPage& p : run) {
            if (stop && stop())
                break;
            // Read back whole, not just found: a damaged file is made again.
            if (kept.lookup(p.key))
                continue;
            QByteArray stream;
            try {
                stream = writer.image(p.stored).stream;
            } catch (const ImagingError&) {
                continue;   // damaged, or a kind that is decoded at export
            }
            // Coarse enough as scanned: the export sends the page as it is.
            if (stream == p.stored.data)
                continue;
            const QStorageInfo disk(QFileInfo(billPath).absolutePath());
            if (disk.isValid() && disk.bytesAvailable() < stream.size() + kRoomLeftForScans)
                return prepared;   // the export requantises what is not kept
            kept.store(p.key, stream);
            stored[p.page] = p.key;
        }
        // Turned, rescanned or gone while they were requantised: the command
        // that did it dropped what was kept before these streams were there.
        const std::vector<QString> gone = KeysNoLongerHeld(billPath, stored);
        kept.forget(gone);
        prepared += int(stored.size() - gone.size());
        if (stop && stop())
            break;
    }
    return prepared;
}

} // namespace billscan
