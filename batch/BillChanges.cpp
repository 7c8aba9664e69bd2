/*
 * Passes news of bill changes to the one registered listener, and does nothing when none is set.
 * Code that removes or changes a bill calls KeptForBill first and hands its result to the matching
 * announcement afterwards.
 */
#include "BillChanges.h"

#include <atomic>

namespace billscan {

namespace {
std::atomic<BillChangeListener*> gListener{nullptr};
}

void SetBillChangeListener(BillChangeListener* listener)
{
    gListener = listener;
}

std::vector<QString> KeptForBill(const QString& bill)
{
    // Read once, so the test and the call use the same pointer.
    BillChangeListener* l = gListener;
    return l ? l->keptFor(bill) : std::vector<QString>{};
}

void AnnounceBillRemoved(const QString& bill, const std::vector<QString>& keptBefore)
{
    if (BillChangeListener* l = gListener)
        l->removed(bill, keptBefore);
}

void AnnounceBillChanged(const QString& bill, const std::vector<QString>& keptBefore)
{
    if (BillChangeListener* l = gListener)
        l->changed(bill, keptBefore);
}

void AnnounceBillRenamed(const QString& from, const QString& to)
{
    if (BillChangeListener* l = gListener)
        l->renamed(from, to);
}

} // namespace billscan
