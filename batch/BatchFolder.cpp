/*
 * Turns the files of a batch folder into two sorted bill lists and builds the paths and names used
 * for those bills. PrepareBatchFolder runs the steps in order: it makes the folder, lists it with
 * ListBatchFolder, then passes that listing to RemoveLeftoverTemps. The listing sorts each entry
 * by its ending and sets aside leftover temporary files and old trash folders for the clearing
 * step. BillFilePath is the way back from a row to its file, putting on the ending that the
 * listing cut off.
 */
#include "BatchFolder.h"

#include "FolderCreate.h"
#include "PathUtil.h"
#include "TempFiles.h"
#include "Trash.h"
#include "WriteLog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace billscan {

namespace fs = std::filesystem;

namespace {

// The file's name as text; false when the text cannot name the file again
// (bytes that are not valid in the file system's encoding).
bool NameOf(const fs::path& p, QString& name)
{
#ifdef _WIN32
    name = QString::fromStdWString(p.filename().native());
    return name.isValidUtf16();
#else
    const QByteArray bytes = QByteArray::fromStdString(p.filename().native());
    // name is filled in even when the result is false; ListBatchFolder still reads the ending of
    // such a name and logs it.
    name = QFile::decodeName(bytes);
    return QFile::encodeName(name) == bytes;
#endif
}

fs::path ToPath(const QString& s)
{
#ifdef _WIN32
    return fs::path(s.toStdWString());
#else
    return fs::path(QFile::encodeName(s).toStdString());
#endif
}

// Order as people read bill numbers: runs of digits by their value (1001
// before 100000; of 7 and 07, equal in value, the one with fewer zeros
// first), the rest of the text as it is. -1, 0 or 1.
int CompareNaturally(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // isDigit also accepts digits of other scripts, so the limit of 128 keeps number
        // comparison to 0-9; other digits compare as plain characters.
        if (a[i].isDigit() && b[j].isDigit() && a[i].unicode() < 128 && b[j].unicode() < 128) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit() && a[ie].unicode() < 128)
                ++ie;
            while (je < b.size() && b[je].isDigit() && b[je].unicode() < 128)
                ++je;
            // Stops one digit short of the end, so a run of only zeros keeps one: "000" counts as
            // "0".
            qsizetype is = i, js = j;   // past the leading zeros
            while (is + 1 < ie && a[is] == u'0')
                ++is;
            while (js + 1 < je && b[js] == u'0')
                ++js;
            // Without leading zeros the longer run is the larger number: 1001 has 4 digits and
            // 100000 has 6, so 1001 comes first. Nothing is converted to an integer, so a run of
            // any length cannot overflow.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            for (qsizetype k = 0; k < ie - is; ++k)
                if (a[is + k] != b[js + k])
                    return a[is + k] < b[js + k] ? -1 : 1;
            // Reached only for equal values: 7 and 007 both leave "7", and the run lengths 1 and 3
            // put 7 first.
            if (ie - i != je - j)
                return ie - i < je - j ? -1 : 1;   // fewer leading zeros first
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one text is used up here. The one with nothing left comes first, "12" before "12a";
    // 0 means both ended together.
    return a.size() - i == b.size() - j ? 0 : (a.size() - i < b.size() - j ? -1 : 1);
}

// Bill numbers in natural order (CompareNaturally); the folded keys are made
// once, not in every comparison, so tens of thousands of rows sort in a few
// milliseconds.
void SortRows(std::vector<BillRow>& rows)
{
    std::vector<std::pair<QString, size_t>> keys;
    keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys.emplace_back(rows[i].text.toCaseFolded(), i);
    std::sort(keys.begin(), keys.end(), [&rows](const auto& a, const auto& b) {
        if (const int c = CompareNaturally(a.first, b.first); c != 0)
            return c < 0;
        // Texts that differ only in case have equal keys; the original text decides, so their
        // order does not depend on the order of the folder listing.
        return rows[a.second].text < rows[b.second].text;
    });
    // The rows are moved only after the sort, because the comparison reads their texts through the
    // index in each key.
    std::vector<BillRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
}

} // namespace

BatchListing ListBatchFolder(const QString& folder)
{
    BatchListing out;
    out.folder = folder;
    std::error_code ec;
    fs::directory_iterator it(ToPath(folder), ec);
    if (ec)
        throw Failure(QString::fromLocal8Bit(ec.message().c_str()));   // the system's own words
    for (const fs::directory_entry& entry : it) {
        std::error_code fileEc;
        QString name;
        // An entry whose type cannot be read counts as not regular and is passed over instead of
        // ending the listing.
        if (!entry.is_regular_file(fileEc)) {
            if (entry.is_directory(fileEc) && NameOf(entry.path(), name) && IsOldTrashLinkFolderName(name))
                out.oldTrashLinkFolders.append(PathJoin(folder, name));
            continue;
        }
        const bool decodable = NameOf(entry.path(), name);
        std::vector<BillRow>* list = nullptr;
        qsizetype cut = 0;
        if (!decodable) {
            if (!name.endsWith(kRecognisedExt, Qt::CaseSensitive) && !name.endsWith(kUnrecognisedExt, Qt::CaseSensitive))
                continue;
            out.undecodableNames.append(name);
            list = &out.unrecognised;
            // Either ending may occur here, so the cut is measured from the last dot: 4 characters
            // for ".tif", 3 for ".fs".
            cut = name.size() - name.lastIndexOf(u'.');
        } else if (name.endsWith(kRecognisedExt, Qt::CaseSensitive)) {
            list = &out.recognised;
            cut = kRecognisedExt.size();
        } else if (name.endsWith(kUnrecognisedExt, Qt::CaseSensitive)) {
            list = &out.unrecognised;
            cut = kUnrecognisedExt.size();
        } else {
            if (IsTempFileName(name))
                out.leftoverTemps.append(PathJoin(folder, name));
            continue;
        }
        const std::uintmax_t size = entry.file_size(fileEc);
        // A bill whose size cannot be read is still listed, with 0 KB.
        list->push_back({name.left(name.size() - cut), fileEc ? 0 : RowSizeKB(qint64(size))});
    }
    for (const QString& name : out.undecodableNames)
        WriteLog(QStringLiteral("LoadBatch-文件名编码无效，已列为未识别单据，请在文件夹中改名：") + name,
                 QStringLiteral("frmMain"));
    SortRows(out.recognised);
    SortRows(out.unrecognised);
    return out;
}

void RemoveLeftoverTemps(const BatchListing& listing)
{
    // The listed names only decide whether to sweep; the sweep itself is given the folder. The
    // trash step below runs even when both lists are empty.
    if (!listing.leftoverTemps.isEmpty())
        RemoveStaleTempFiles(listing.folder);
    RemoveTrashLeftovers(listing.folder, listing.oldTrashLinkFolders);
}

BatchListing PrepareBatchFolder(const QString& folder)
{
    // Must come before the listing, which raises Failure for a folder that cannot be opened.
    FolderCreate(PathAddSlash(folder));
    BatchListing listing = ListBatchFolder(folder);
    RemoveLeftoverTemps(listing);
    return listing;
}

QString BatchFolderIn(const QString& programFolder)
{
    return PathJoin(programFolder, QStringLiteral("Batchs"));
}

QString BillFilePath(const QString& batchFolder, int listIndex, const QString& rowText)
{
    return batchFolder + PathSep() + rowText + (listIndex == 0 ? kRecognisedExt : kUnrecognisedExt);
}

QString UnrecognizedName(const QDateTime& when, std::int16_t seq)
{
    // Day 05 at 09:03:07 with seq 4 gives "未识别0509030704.fs". Two digits is a minimum width, so
    // seq 100 is written in full.
    return QStringLiteral("未识别") + when.toString(QStringLiteral("ddHHmmss"))
           + QStringLiteral("%1").arg(int(seq), 2, 10, QChar(u'0')) + kUnrecognisedExt;
}

} // namespace billscan
