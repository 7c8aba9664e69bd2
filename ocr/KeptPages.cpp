#include "KeptPages.h"

#include "BatchFolder.h"
#include "BillReader.h"
#include "Files.h"
#include "TempFiles.h"
#include "ImagingError.h"
#include "KeptFiles.h"
#include "PathUtil.h"
#include "PdfWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <map>
#include <memory>
#include <new>

#include <xxhash.h>

namespace billscan {

namespace {

// The words of a page.
// The first line of every result file; a file of another version is no
// result, and its page is read again.
const QByteArray kHeader = QByteArrayLiteral("billscan-page-text 1");
// A result is a page's words: far below this. Anything larger is not ours.
constexpr qint64 kMaxResultBytes = 16 << 20;

// header
// key
// width height
// left top width height baseline text      (one line per word)
// end count
QByteArray serialise(const QString& key, const PageText& text)
{
    QByteArray out = kHeader + '\n' + key.toLatin1() + '\n';
    out += QByteArray::number(text.width) + ' ' + QByteArray::number(text.height) + '\n';
    int count = 0;
    for (const PageWord& w : text.words) {
        // A word is one line of the file: it holds no line break.
        const QString word = QString(w.text).replace(u'\n', u' ').replace(u'\r', u' ');
        if (word.trimmed().isEmpty())
            continue;
        out += QByteArray::number(w.left) + ' ' + QByteArray::number(w.top) + ' ' + QByteArray::number(w.width)
               + ' ' + QByteArray::number(w.height) + ' ' + QByteArray::number(w.baseline) + ' '
               + word.toUtf8() + '\n';
        ++count;
    }
    out += "end " + QByteArray::number(count) + '\n';
    return out;
}

// Whether a word's box lies on the page, and its baseline where the
// recognizer puts one (from the box's top to a box's height below it).
// Summed in 64 bits: a damaged file may hold any int.
bool onPage(const PageWord& w, const PageText& page)
{
    const qint64 top = w.top, bottom = top + w.height;
    return w.left >= 0 && w.top >= 0 && w.width >= 0 && w.height >= 0 && qint64(w.left) + w.width <= page.width
        && bottom <= page.height && w.baseline >= top && w.baseline <= bottom + w.height;
}

bool parseInt(QByteArrayView field, int& value)
{
    bool ok = false;
    value = field.toInt(&ok);
    return ok;
}

std::optional<PageText> parse(const QString& key, const QByteArray& bytes)
{
    if (!bytes.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    if (lines.size() < 4 || lines[0] != kHeader || lines[1] != key.toLatin1())
        return std::nullopt;
    PageText text;
    const QList<QByteArray> size = lines[2].split(' ');
    if (size.size() != 2 || !parseInt(size[0], text.width) || !parseInt(size[1], text.height) || text.width < 0
        || text.height < 0)
        return std::nullopt;
    const QByteArray& last = lines.back();
    int count = -1;
    if (!last.startsWith("end ") || !parseInt(QByteArrayView(last).sliced(4), count) || count != lines.size() - 4)
        return std::nullopt;
    text.words.reserve(size_t(count));
    for (qsizetype i = 3; i < lines.size() - 1; ++i) {
        const QByteArray& line = lines[i];
        PageWord w;
        int* fields[] = {&w.left, &w.top, &w.width, &w.height, &w.baseline};
        qsizetype at = 0;
        for (int* field : fields) {
            const qsizetype space = line.indexOf(' ', at);
            if (space < 0 || !parseInt(QByteArrayView(line).sliced(at, space - at), *field))
                return std::nullopt;
            at = space + 1;
        }
        const QByteArray word = line.mid(at);
        w.text = QString::fromUtf8(word);
        if (w.text.trimmed().isEmpty() || w.text.toUtf8() != word || !onPage(w, text))
            return std::nullopt;
        text.words.push_back(std::move(w));
    }
    return text;
}

// The image of a page.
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

KeptPages::KeptPages(const QString& batchFolder)
    : words_(PathJoin(batchFolder, wordsFolderName())), images_(PathJoin(batchFolder, imagesFolderName()))
{
}

QString KeptPages::wordsFolderName()
{
    return QStringLiteral(".ocr");
}

QString KeptPages::imagesFolderName()
{
    return QStringLiteral(".pdfpages");
}

QString KeptPages::wordsPath(const QString& key) const
{
    return IsPageKey(key) ? PathJoin(words_, key + QStringLiteral(".txt")) : QString();
}

QString KeptPages::imagePath(const QString& key) const
{
    return IsPageKey(key) ? PathJoin(images_, key + QStringLiteral(".jpg")) : QString();
}

std::optional<PageText> KeptPages::words(const QString& key) const
{
    const QString path = wordsPath(key);
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = ReadKeptFile(path, kMaxResultBytes);
    return bytes ? parse(key, *bytes) : std::nullopt;
}

bool KeptPages::hasWords(const QString& key) const
{
    return words(key).has_value();
}

void KeptPages::keepWords(const QString& key, const PageText& text) const
{
    const QString path = wordsPath(key);
    if (path.isEmpty())
        throw Failure(QStringLiteral("not a page key: ") + key);
    MakeKeptFolder(words_);
    const QByteArray bytes = serialise(key, text);
    WriteThroughTemp(path, [&](const QString& temp) { WriteFileContents(temp, bytes); });
}

std::optional<QByteArray> KeptPages::image(const QString& key) const
{
    const QString path = imagePath(key);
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

bool KeptPages::hasImage(const QString& key) const
{
    const QString path = imagePath(key);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() >= 4 + kSealBytes
        && info.size() <= kMaxStreamBytes + kSealBytes;
}

void KeptPages::keepImage(const QString& key, const QByteArray& stream) const
{
    const QString path = imagePath(key);
    if (path.isEmpty())
        throw Failure(QStringLiteral("not a page key: ") + key);
    if (!isWholeJpeg(stream))
        throw Failure(QStringLiteral("not a JPEG stream for the page ") + key);
    MakeKeptFolder(images_);
    WriteThroughTemp(path, [&](const QString& temp) { WriteFileContents(temp, stream + seal(key, stream)); });
}

int KeptPages::forget(const std::vector<QString>& keys) const
{
    QStringList words, images;
    for (const QString& key : keys) {
        words.append(wordsPath(key));
        images.append(imagePath(key));
    }
    return RemoveKeptFiles(words_, words) + RemoveKeptFiles(images_, images);
}

int KeptPages::removeStaleTemps() const
{
    int removed = 0;
    for (const QString& folder : {words_, images_})
        if (QFileInfo(folder).isDir() && !IsLinkedElsewhere(folder))
            removed += RemoveStaleTempFiles(folder);
    return removed;
}

int KeptPages::removeAllBut(const QSet<QString>& keysInUse, const QDateTime& before) const
{
    int removed = 0;
    const auto sweep = [&](const QString& folder, const QString& suffix) {
        if (!QFileInfo(folder).isDir() || IsLinkedElsewhere(folder))
            return;
        QStringList gone;
        const QDir dir(folder);
        for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*") + suffix}, QDir::Files | QDir::Hidden)) {
            const QString key = file.fileName().chopped(suffix.size());
            if (IsPageKey(key) && !keysInUse.contains(key) && !file.isSymLink() && file.lastModified() < before)
                gone.append(file.filePath());
        }
        removed += RemoveKeptFiles(folder, gone);
    };
    sweep(words_, QStringLiteral(".txt"));
    sweep(images_, QStringLiteral(".jpg"));
    return removed;
}

int KeptPages::removeAll() const
{
    // Earlier versions kept a whole PDF a bill beside the images, with its
    // seal; none is read any more, and they go with the rest.
    if (QFileInfo(images_).isDir() && !IsLinkedElsewhere(images_)) {
        const QDir dir(images_);
        for (const QString& name : dir.entryList({QStringLiteral("*.pdf"), QStringLiteral("*.seal")},
                                                 QDir::Files | QDir::Hidden))
            if (!QFileInfo(dir.filePath(name)).isSymLink())
                QFile::remove(dir.filePath(name));
    }
    return RemoveAllKeptFiles(words_, QStringLiteral(".txt")) + RemoveAllKeptFiles(images_, QStringLiteral(".jpg"));
}

std::vector<QString> BillPageKeys(const QString& billPath)
{
    std::vector<QString> keys;
    try {
        BillReader reader(billPath);
        for (int page = 1; page <= reader.pageCount(); ++page) {
            reader.seek(page);
            keys.push_back(reader.pageKey());
        }
    } catch (const std::exception&) {
        // A damaged page has no result under a key we could name.
    }
    return keys;
}

bool BillStillHolds(const QString& billPath, int page, const QString& key)
{
    try {
        BillReader reader(billPath);
        if (page > reader.pageCount())
            return false;
        reader.seek(page);
        return reader.pageKey() == key;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<QString> KeysNoLongerHeld(const QString& billPath, const std::map<int, QString>& pageKeys)
{
    std::vector<QString> gone;
    if (pageKeys.empty())
        return gone;
    try {
        BillReader reader(billPath);
        for (const auto& [page, key] : pageKeys) {
            if (page > reader.pageCount()) {
                gone.push_back(key);
                continue;
            }
            reader.seek(page);
            if (reader.pageKey() != key)
                gone.push_back(key);
        }
    } catch (const std::exception&) {
        gone.clear();
        for (const auto& entry : pageKeys)
            gone.push_back(entry.second);
    }
    return gone;
}

std::vector<QString> KeptPageKeys(const QString& billPath)
{
    // Nothing is kept for a batch whose pages were never read or prepared:
    // no need to read the whole bill for its keys.
    const QString batch = QFileInfo(billPath).absolutePath();
    const KeptPages kept(batch);
    if (!QFileInfo(kept.wordsFolder()).isDir() && !QFileInfo(kept.imagesFolder()).isDir())
        return {};
    return BillPageKeys(billPath);
}

void ForgetReplacedPages(const QString& billPath, const std::vector<QString>& keysBefore)
{
    if (keysBefore.empty())
        return;
    const std::vector<QString> now = BillPageKeys(billPath);
    std::vector<QString> gone;
    for (const QString& key : keysBefore)
        if (std::find(now.begin(), now.end(), key) == now.end())
            gone.push_back(key);
    ForgetBillPages(billPath, gone);
}

void ForgetBillPages(const QString& billPath, const std::vector<QString>& keys)
{
    ForgetBatchPages(QFileInfo(billPath).absolutePath(), keys);
}

void ForgetAllPages(const QString& batchFolder)
{
    KeptPages(batchFolder).removeAll();
}

int ForgetPagesOfNoBill(const QString& batchFolder, const std::function<bool()>& stop)
{
    const KeptPages kept(batchFolder);
    if (!QFileInfo(kept.wordsFolder()).isDir() && !QFileInfo(kept.imagesFolder()).isDir())
        return 0;
    // A second back: what is kept within it may be a bill's stored since
    // the listing below, and file times are coarse on some disks.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QSet<QString> keys;
    try {
        const BatchListing listing = ListBatchFolder(batchFolder);
        for (const auto* rows : {&listing.recognised, &listing.unrecognised})
            for (const BillRow& row : *rows) {
                if (stop && stop())
                    return 0;
                const QString bill = BillFilePath(batchFolder, rows == &listing.recognised ? 0 : 1, row.text);
                for (const QString& key : BillPageKeys(bill))
                    keys.insert(key);
                // Renamed, turned or taken out since the listing: its keys
                // may be missing, and what is kept for it would go too.
                // Another time.
                if (!QFileInfo::exists(bill))
                    return 0;
            }
    } catch (const std::exception&) {
        return 0;   // not listed: nothing is known to be of no bill
    }
    return kept.removeAllBut(keys, before);
}

void ForgetBatchPages(const QString& batchFolder, const std::vector<QString>& keys)
{
    if (keys.empty())
        return;
    KeptPages(batchFolder).forget(keys);
}

int PreparePdfPages(const QString& billPath, int jpegFactor, const std::function<bool()>& stop)
{
    const KeptPages kept(QFileInfo(billPath).absolutePath());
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
            if (kept.image(p.key))
                continue;
            QByteArray stream;
            try {
                stream = writer.image(p.stored).stream;
            } catch (const Failure&) {
                continue;   // damaged, or a kind that is decoded at export
            }
            // Coarse enough as scanned: the export sends the page as it is.
            if (stream == p.stored.data)
                continue;
            const QStorageInfo disk(QFileInfo(billPath).absolutePath());
            if (disk.isValid() && disk.bytesAvailable() < stream.size() + kRoomLeftForScans)
                return prepared;   // the export requantises what is not kept
            kept.keepImage(p.key, stream);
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
