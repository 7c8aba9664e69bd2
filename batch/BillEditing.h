#pragma once

#include "Trash.h"

#include <QString>

#include <optional>
#include <vector>

namespace billscan {

enum class RenumberResult {
    Renamed,     // the bill file has its new name
    Unchanged,   // the number was the bill's own: nothing moved
    Refused,     // a notice told the operator why
    Cancelled,   // the operator answered No
    Failed,      // "修改单号失败！" was shown
};

// Gives the bill of a row (list 0 recognised, 1 unrecognised; none when the
// list has no selected row) the typed number, asking the operator through
// the prompter. The lists need rebuilding after Renamed and Unchanged.
//
// A number that cannot be a file name everywhere, or that another bill
// already has (whatever its case), is refused before anything is asked; a
// change of case of the bill's own number is a rename.
RenumberResult RenumberBill(const QString& batchFolder, int listIndex, const std::optional<QString>& rowText,
                            const QString& typedText);

// Takes one bill file out of the batch into the trash (MoveToTrash), never
// deleting it. Lets pending window events run once. A failure when there
// is no such file; raises Failure with the reason when no trash takes it
// (the file stays).
// Where it went is added to *trashed, when given (to take it back).
Outcome RemoveBillFile(const QString& path, std::vector<TrashResult>* trashed = nullptr);

// Removes the bill of one row; a failure when its file stays (the row must
// stay too). logLabel names the command in the log line that gives the
// reason.
Outcome DeleteBill(const QString& batchFolder, int listIndex, const QString& rowText,
                   const QString& logLabel = QStringLiteral("frmMain-mnuDelete_Click-"),
                   std::vector<TrashResult>* trashed = nullptr);

// Removes the bills of every row of one list, the last row first; a bill that
// cannot be removed is passed over. Returns how many were removed.
int DeleteAllBills(const QString& batchFolder, int listIndex, const std::vector<QString>& rowTexts,
                   std::vector<TrashResult>* trashed = nullptr);

// Puts bills deleted into the trash back under their names (the undo of a
// delete); a bill whose name has been taken since stays in the trash.
// Returns how many came back.
int RestoreBills(const std::vector<TrashResult>& trashed);

} // namespace billscan
