/*
 * Stores each page's recognised words as a small text file named by the page's content key, and
 * drops those files when bills change. store() writes what serialise() lays out, and lookup()
 * hands the bytes to parse(), which takes a file whole or not at all, so the two must change
 * together. The free functions tie results to bills: keys are read from a bill before it is
 * changed or moved, and afterwards the keys it no longer accounts for are dropped here, in
 * PreparedPages and, by bill name, in PreparedBills.
 */
#include "OcrResults.h"

#include "BillReader.h"
#include "Files.h"
#include "TempFiles.h"
#include "KeptFiles.h"
#include "PathUtil.h"
#include "PreparedBills.h"
#include "PreparedPages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace billscan {

namespace {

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
        // parse() rejects a file holding a blank word, so one written here would cost the page all
        // its words. The count leaves it out too, as it must equal the number of word lines.
        if (word.trimmed().isEmpty())
            continue;
        // The text goes last because it may hold spaces itself; parse() takes everything after the
        // fifth space as the word.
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
    // For a box with top 20 and height 12, bottom is 32 and a baseline from 20 to 44 passes.
    const qint64 top = w.top, bottom = top + w.height;
    return w.left >= 0 && w.top >= 0 && w.width >= 0 && w.height >= 0 && qint64(w.left) + w.width <= page.width
        && bottom <= page.height && w.baseline >= top && w.baseline <= bottom + w.height;
}

// Fails on an empty field, such as two spaces in a row leave, and on a number too large for int.
bool parseInt(QByteArrayView field, int& value)
{
    bool ok = false;
    value = field.toInt(&ok);
    return ok;
}

std::optional<PageText> parse(const QString& key, const QByteArray& bytes)
{
    // The last byte written is a line break, so a file without one was cut short. It is chopped
    // before the split, which would otherwise yield an empty extra line and upset the count below.
    if (!bytes.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    // Four lines are the least: header, key, size and end, for a page without words. The key
    // inside must match too, so a file copied to another key's name is no result.
    if (lines.size() < 4 || lines[0] != kHeader || lines[1] != key.toLatin1())
        return std::nullopt;
    PageText text;
    const QList<QByteArray> size = lines[2].split(' ');
    if (size.size() != 2 || !parseInt(size[0], text.width) || !parseInt(size[1], text.height) || text.width < 0
        || text.height < 0)
        return std::nullopt;
    const QByteArray& last = lines.back();
    int count = -1;
    // Every line but those four is a word: a file of 6 lines must end in "end 2". This also makes
    // count safe to reserve by, since it cannot exceed the lines really there.
    if (!last.startsWith("end ") || !parseInt(QByteArrayView(last).sliced(4), count) || count != lines.size() - 4)
        return std::nullopt;
    text.words.reserve(size_t(count));
    for (qsizetype i = 3; i < lines.size() - 1; ++i) {
        const QByteArray& line = lines[i];
        PageWord w;
        // The order serialise() writes them in.
        int* fields[] = {&w.left, &w.top, &w.width, &w.height, &w.baseline};
        qsizetype at = 0;
        for (int* field : fields) {
            // In "10 20 30 12 30 Total due" the five numbers end at offset 15, and the rest,
            // "Total due", is the word.
            const qsizetype space = line.indexOf(' ', at);
            if (space < 0 || !parseInt(QByteArrayView(line).sliced(at, space - at), *field))
                return std::nullopt;
            at = space + 1;
        }
        const QByteArray word = line.mid(at);
        w.text = QString::fromUtf8(word);
        // Invalid UTF-8 is decoded to replacement characters, so encoding it again gives other
        // bytes and shows the damage. One bad word discards the whole page, which is then read
        // again.
        if (w.text.trimmed().isEmpty() || w.text.toUtf8() != word || !onPage(w, text))
            return std::nullopt;
        text.words.push_back(std::move(w));
    }
    return text;
}

} // namespace

QString OcrResults::folderName()
{
    return QStringLiteral(".ocr");
}

OcrResults::OcrResults(const QString& batchFolder) : folder_(PathJoin(batchFolder, folderName())) {}

QString OcrResults::resultPath(const QString& key) const
{
    return IsPageKey(key) ? PathJoin(folder_, key + QStringLiteral(".txt")) : QString();
}

std::optional<PageText> OcrResults::lookup(const QString& key) const
{
    const QString path = resultPath(key);
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = ReadKeptFile(path, kMaxResultBytes);
    return bytes ? parse(key, *bytes) : std::nullopt;
}

bool OcrResults::contains(const QString& key) const
{
    // Parses the whole file rather than testing that it exists, so a damaged result counts as
    // missing and the page gets read again.
    return lookup(key).has_value();
}

void OcrResults::store(const QString& key, const PageText& text) const
{
    const QString path = resultPath(key);
    // lookup() answers a bad key with nothing, but here the words would be lost silently, so it
    // throws.
    if (path.isEmpty())
        throw FileError(QStringLiteral("not a page key: ") + key);
    MakeKeptFolder(folder_);
    const QByteArray bytes = serialise(key, text);
    WriteThroughTemp(path, [&](const QString& temp) { WriteFileContents(temp, bytes); });
}

int OcrResults::forget(const std::vector<QString>& keys) const
{
    QStringList paths;
    for (const QString& key : keys)
        paths.append(resultPath(key));
    return RemoveKeptFiles(folder_, paths);
}

int OcrResults::removeStaleTemps() const
{
    // Nothing is deleted when the folder is missing or IsLinkedElsewhere() says it is linked.
    return QFileInfo(folder_).isDir() && !IsLinkedElsewhere(folder_) ? RemoveStaleTempFiles(folder_) : 0;
}

int OcrResults::removeAll() const
{
    return RemoveAllKeptFiles(folder_, QStringLiteral(".txt"));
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
            // Checked before seeking, since a shorter bill is an expected answer and must not end
            // up in the catch below, which gives up every key.
            if (page > reader.pageCount()) {
                gone.push_back(key);
                continue;
            }
            reader.seek(page);
            if (reader.pageKey() != key)
                gone.push_back(key);
        }
    } catch (const std::exception&) {
        // Starts over, so that keys already listed before the failure are not listed twice.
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
    if (!QFileInfo(OcrResults(batch).folder()).isDir() && !QFileInfo(PreparedPages(batch).folder()).isDir())
        return {};
    return BillPageKeys(billPath);
}

void ForgetReplacedPages(const QString& billPath, const std::vector<QString>& keysBefore)
{
    // Its PDF was made of what it showed before.
    PreparedBills(QFileInfo(billPath).absolutePath()).forget(QFileInfo(billPath).fileName());
    // Only the page part is skipped: the bill's PDF is stale even when no page keys were taken.
    if (keysBefore.empty())
        return;
    const std::vector<QString> now = BillPageKeys(billPath);
    std::vector<QString> gone;
    // Compares contents, not positions: with keys A, B before and A, C now, only B goes. If two
    // pages shared A and one was turned, A stays for the other.
    for (const QString& key : keysBefore)
        if (std::find(now.begin(), now.end(), key) == now.end())
            gone.push_back(key);
    ForgetBillPages(billPath, gone);
}

void ForgetBillPages(const QString& billPath, const std::vector<QString>& keys)
{
    PreparedBills(QFileInfo(billPath).absolutePath()).forget(QFileInfo(billPath).fileName());
    ForgetBatchPages(QFileInfo(billPath).absolutePath(), keys);
}

void ForgetAllPages(const QString& batchFolder)
{
    OcrResults(batchFolder).removeAll();
    // PreparedBills works in the PreparedPages folder; its rmdir has no effect while page files
    // still lie there.
    PreparedBills(batchFolder).removeAll();
    PreparedPages(batchFolder).removeAll();
}

void ForgetBatchPages(const QString& batchFolder, const std::vector<QString>& keys)
{
    if (keys.empty())
        return;
    OcrResults(batchFolder).forget(keys);
    PreparedPages(batchFolder).forget(keys);
}

} // namespace billscan
