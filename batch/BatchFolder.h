#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace billscan {

// One row of a bill list: the file name without extension and its size.
struct BillRow {
    QString text;
    qint64 sizeKB = 0;   // RowSizeKB of the file's bytes
};

// A bill file's size as its row shows it: bytes / 1024, rounded down.
inline qint64 RowSizeKB(qint64 bytes)
{
    return bytes / 1024;
}

struct BatchListing {
    std::vector<BillRow> recognised;     // "*.tif"
    std::vector<BillRow> unrecognised;   // "*.fs"
    QStringList leftoverTemps;           // temporary files a crashed save left behind
    QStringList oldTrashLinkFolders;     // hidden folders of a killed trash move of an earlier version
    // Files whose names are not valid in the file system's encoding: their
    // row text cannot name them again, so they are listed as unrecognised
    // (never exported) and named here for the log.
    QStringList undecodableNames;
    QString folder;
};

inline const QString kRecognisedExt = QStringLiteral(".tif");
inline const QString kUnrecognisedExt = QStringLiteral(".fs");

// Lists the bill files directly in folder from the folder listing alone (names
// and sizes; no bill file is opened). Endings are compared case-sensitively.
// Rows are in name order without regard to case, as the file manager shows
// them. Raises Failure when the folder cannot be listed.
BatchListing ListBatchFolder(const QString& folder);

// Deletes the temporary files of saves that are no longer running (what
// they held was never a complete bill) and finishes what killed moves to the
// trash left behind (RemoveTrashLeftovers): every bill ends up in the batch
// or in the trash, once.
void RemoveLeftoverTemps(const BatchListing& listing);

// The batch as a command finds it: the folder made where it is missing (and
// empty then), listed (ListBatchFolder), and what killed saves and moves to
// the trash left in it cleared away (RemoveLeftoverTemps). Raises Failure.
BatchListing PrepareBatchFolder(const QString& folder);

// The batch folder of a program folder: PROGRAM_FOLDER/Batchs.
QString BatchFolderIn(const QString& programFolder);

// Full path of the bill of a list row: folder + separator + text + ".tif"
// (list 0) or ".fs" (any other list).
QString BillFilePath(const QString& batchFolder, int listIndex, const QString& rowText);

// "未识别" + DDHHMMSS + sequence formatted "00" + ".fs".
QString UnrecognizedName(const QDateTime& when, std::int16_t seq);

} // namespace billscan
