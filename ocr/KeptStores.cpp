#include "KeptStores.h"

#include "BillChanges.h"
#include "KeptPages.h"

namespace billscan {

namespace {

class KeptStores final : public BillChangeListener {
public:
    std::vector<QString> keptFor(const QString& bill) override { return KeptPageKeys(bill); }
    void removed(const QString& bill, const std::vector<QString>& keptBefore) override
    {
        ForgetBillPages(bill, keptBefore);
    }
    void changed(const QString& bill, const std::vector<QString>& keptBefore) override
    {
        ForgetReplacedPages(bill, keptBefore);
    }
    // What is kept is kept by page content, whatever the bill's number.
    void renamed(const QString&, const QString&) override {}
};

} // namespace

void ListenToBillChanges()
{
    static KeptStores stores;
    SetBillChangeListener(&stores);
}

} // namespace billscan
