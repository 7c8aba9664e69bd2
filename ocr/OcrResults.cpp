#include "OcrResults.h"

#include "BillReader.h"
#include "FileOps.h"
#include "PathUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace billscan {

namespace {

// The first line of every result file; a file of another version is no
// result, and its page is read again.
const QByteArray kHeader = QByteArrayLiteral("billscan-page-text 1");
constexpr int kKeyLength = 64;   // SHA-256 in hex
// A result is a page's words: far below this. Anything larger is not ours.
constexpr qint64 kMaxResultBytes = 16 << 20;

bool isKey(const QString& key)
{
    if (key.size() != kKeyLength)
        return false;
    for (QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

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
        if (w.text.trimmed().isEmpty() || w.text.toUtf8() != word || w.width < 0 || w.height < 0)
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
    return isKey(key) ? PathJoin(folder_, key + QStringLiteral(".txt")) : QString();
}

bool OcrResults::linkedElsewhere() const
{
    return QFileInfo(folder_).isSymLink();
}

std::optional<PageText> OcrResults::lookup(const QString& key) const
{
    const QString path = resultPath(key);
    if (path.isEmpty())
        return std::nullopt;
    // Only what a store leaves: a regular file. Opening a pipe named like a
    // result waits for a writer for ever, and a link to a device reads
    // without end.
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > kMaxResultBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(key, file.read(kMaxResultBytes + 1));
}

bool OcrResults::contains(const QString& key) const
{
    return lookup(key).has_value();
}

void OcrResults::store(const QString& key, const PageText& text) const
{
    const QString path = resultPath(key);
    if (path.isEmpty())
        throw FileError(QStringLiteral("not a page key: ") + key);
    if (linkedElsewhere())
        throw FileError(QStringLiteral("not a folder of the batch: ") + QDir::toNativeSeparators(folder_));
    // Made inside a batch folder that exists only: a worker late with a
    // page of a batch that was removed must not bring the batch back.
    const QFileInfo info(folder_);
    if (!info.isDir()) {
        if (!QDir(info.path()).mkdir(info.fileName()) && !QFileInfo(folder_).isDir())
            throw FileError(QStringLiteral("cannot create the folder ") + QDir::toNativeSeparators(folder_));
#ifdef _WIN32
        // A leading dot hides nothing in Explorer.
        const QString native = QDir::toNativeSeparators(folder_);
        const auto* wide = reinterpret_cast<LPCWSTR>(native.utf16());
        const DWORD attributes = GetFileAttributesW(wide);
        if (attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(wide, attributes | FILE_ATTRIBUTE_HIDDEN);
#endif
    }
    const QByteArray bytes = serialise(key, text);
    WriteThroughTemp(path, [&](const QString& temp) { WriteFileContents(temp, bytes); });
}

int OcrResults::forget(const std::vector<QString>& keys) const
{
    int removed = 0;
    if (linkedElsewhere())
        return removed;
    for (const QString& key : keys) {
        const QString path = resultPath(key);
        if (!path.isEmpty() && QFile::remove(path))
            ++removed;
    }
    // The folder goes with the last result: an exported batch leaves
    // nothing. Tried whatever was removed: a store that failed on a full
    // disk, or was killed, leaves the folder empty.
    if (!keys.empty())
        QDir().rmdir(folder_);
    return removed;
}

int OcrResults::removeStaleTemps() const
{
    return QFileInfo(folder_).isDir() && !linkedElsewhere() ? RemoveStaleTempFiles(folder_) : 0;
}

int OcrResults::removeAll() const
{
    const QDir dir(folder_);
    int removed = 0;
    if (linkedElsewhere())
        return removed;
    for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden))
        if (isKey(name.chopped(4)) && QFile::remove(dir.filePath(name)))
            ++removed;
    removeStaleTemps();
    QDir().rmdir(folder_);
    return removed;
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

std::vector<QString> KeptTextKeys(const QString& billPath)
{
    // Nothing is kept for a batch whose words were never read: no need to
    // read the whole bill for its keys.
    if (!QFileInfo(OcrResults(QFileInfo(billPath).absolutePath()).folder()).isDir())
        return {};
    return BillPageKeys(billPath);
}

void ForgetReplacedText(const QString& billPath, const std::vector<QString>& keysBefore)
{
    if (keysBefore.empty())
        return;
    const std::vector<QString> now = BillPageKeys(billPath);
    std::vector<QString> gone;
    for (const QString& key : keysBefore)
        if (std::find(now.begin(), now.end(), key) == now.end())
            gone.push_back(key);
    ForgetBillText(billPath, gone);
}

void ForgetBillText(const QString& billPath, const std::vector<QString>& keys)
{
    if (!keys.empty())
        OcrResults(QFileInfo(billPath).absolutePath()).forget(keys);
}

} // namespace billscan
