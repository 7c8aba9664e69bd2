// The seal kept beside a bill's prepared PDF, read as the export reads it
// before it takes the PDF in place of writing one: over a real bill and a
// real PDF, so that a seal that reads well goes on to be checked against
// both.

#include "FuzzFixtures.h"
#include "FuzzSupport.h"
#include "PageKey.h"
#include "PreparedBills.h"

#include <QDir>

using namespace billscan;

namespace {

constexpr int kFactor = 40;

struct Batch {
    QString folder = fuzz::scratchFolder() + QStringLiteral("/Batchs");
    QString bill = folder + QStringLiteral("/100001.tif");
    QString key;

    Batch()
    {
        QDir().mkpath(folder);
        fuzz::writeSampleBill(bill);
        key = billFileKey(bill);
        if (PrepareBillPdf(bill, kFactor) == 0)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Batch batch;
    const PreparedBills kept(batch.folder);
    fuzz::writeBytes(kept.sealPath(QStringLiteral("100001.tif")), fuzz::bytesOf(data, size));
    (void)kept.holds(QStringLiteral("100001.tif"), batch.key, kFactor);
    // Taken and put back unused: the PDF is there for the next input.
    (void)kept.take(batch.bill, kFactor);
    return 0;
}
