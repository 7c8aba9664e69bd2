#pragma once

#include <QString>

#include <vector>

namespace billscan {

// Every change of a bill file (Batch.h, BillEditing.h: a bill removed to the
// trash, replaced by a rescan, turned, exported, renamed) is announced, and what is kept
// elsewhere about bills (the words and page images made ahead of an export)
// follows it: the stores listen, this layer knows none of them. A change no
// one hears costs time, never a wrong page: a store checks what it keeps
// against the page it is asked for.
class BillChangeListener {
public:
    virtual ~BillChangeListener() = default;
    // Asked just before a bill is removed: what is kept for it as it is now
    // (its pages' content keys), to be let go once it has gone.
    virtual std::vector<QString> keptFor(const QString& bill) = 0;
    // The bill left the batch (to the trash, replaced by a rescan, exported).
    virtual void removed(const QString& bill, const std::vector<QString>& keptBefore) = 0;
    // The bill was changed in place (a page turned): what was kept of page
    // contents it no longer has goes.
    virtual void changed(const QString& bill, const std::vector<QString>& keptBefore) = 0;
    virtual void renamed(const QString& from, const QString& to) = 0;
};

// The program's stores (ocr/KeptStores.h); none where nothing is kept.
void SetBillChangeListener(BillChangeListener* listener);

// What the code that changes a bill calls.
std::vector<QString> KeptForBill(const QString& bill);
void AnnounceBillRemoved(const QString& bill, const std::vector<QString>& keptBefore);
void AnnounceBillChanged(const QString& bill, const std::vector<QString>& keptBefore);
void AnnounceBillRenamed(const QString& from, const QString& to);

} // namespace billscan
