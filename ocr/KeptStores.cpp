#include "KeptStores.h"

#include "BillChanges.h"
#include "OcrResults.h"
#include "PreparedBills.h"

#include <QFileInfo>

namespace billscan {

namespace {

class KeptStores final : public BillChangeListener {
public:
    std::vector<QString> keptFor(const QString& bill) override { return KeptPageKeys(bill); }
    void removed(const QString& bill, const std::vector<QString>& keptBefore) override
    {
        ForgetBillPages(bill, keptBefore);
    }
    void renamed(const QString& from, const QString& to) override
    {
        // The PDF made ahead for the bill stands for its content, whatever
        // its number; what is kept by content key needs nothing.
        PreparedBills(QFileInfo(from).absolutePath()).renumbered(QFileInfo(from).fileName(), QFileInfo(to).fileName());
    }
};

} // namespace

void ListenToBillChanges()
{
    static KeptStores stores;
    SetBillChangeListener(&stores);
}

} // namespace billscan
