#pragma once

#include "Failure.h"
#include "Page.h"
#include "Trash.h"

#include <QString>

#include <functional>
#include <vector>

namespace billscan {

// The changes of a batch's bill files that are not the clerk's numbering and
// deleting (BillEditing.h), in one place: a page turned, a bill replaced by a
// rescan, an exported bill let go, and a scanned page stored (SaveToTIFF,
// SaveToTIFF_ApplePage below). Each change goes through a temporary file or one rename,
// is flushed before it returns, and is announced (BillChanges.h), so that what
// is kept about a bill elsewhere follows it. The caller holds the batch's lock
// (BatchLock.h) where the change is the clerk's.
class Batch {
public:
    explicit Batch(QString folder) : folder_(std::move(folder)) {}
    const QString& folder() const { return folder_; }

    // Turns page `page` (1-based) of the bill file by quarterTurns, counted
    // to the left, and stores it in place. Throws ImagingError; a failed turn
    // leaves the file as it was.
    void turnPage(const QString& billFile, int page, int quarterTurns) const;

    // A bill scanned again: write(temp) writes the new bill whole under a
    // temporary name beside target; only then does the earlier bill file go
    // to the trash, and the new one takes target (the earlier name, or the
    // same number in another case). A failed write (its outcome is returned)
    // leaves the earlier bill where it was. Throws Failure when no trash
    // takes the earlier bill: it stays, and the new one is not kept.
    Outcome replace(const QString& earlier, const QString& target,
                    const std::function<Outcome(const QString& temp)>& write) const;

    // An exported bill leaves the batch, its export complete under its name:
    // the file is removed, and what was kept of its pages (their keys, taken
    // while it was there) let go. A failure when the file could not be
    // removed.
    Outcome release(const QString& billFile, const std::vector<QString>& keptBefore) const;

private:
    QString folder_;
};

// Moves a bill file of the batch into the trash (MoveToTrash), never
// deleting it, and announces that it left. Throws Failure, refusal followed
// by each trash's reason and named operation, when no trash takes it: the
// bill stays.
TrashResult TrashBill(const QString& billFile, const QString& refusal, const QString& operation);

// Writes page as a new bill file (an existing file is replaced once the new
// one is complete), with the bill writer (BillWriter.h): a failed write
// leaves any earlier file as it was, and is logged.
Outcome SaveToTIFF(const Page& page, const QString& sSaveFilePath);

// Adds page as the last page of the bill file sBillFile, through a copy that
// replaces the bill once complete; fails when that file is no longer there.
Outcome SaveToTIFF_ApplePage(const Page& page, const QString& sBillFile);

} // namespace billscan
