// The bill reader over any file under a bill's name: every page counted,
// walked, taken as stored, keyed and decoded; and the first page read on its
// own, as the viewer shows it.

#include "BillReader.h"
#include "FuzzSupport.h"

#include <exception>

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeInput(QStringLiteral("100001.tif"), data, size);
    try {
        BillReader reader(path);
        for (int page = 1; page <= reader.pageCount(); ++page) {
            try {
                reader.seek(page);
                (void)reader.stored();
                (void)reader.pageKey();
                (void)reader.decode();
            } catch (const std::exception&) {
                // a damaged page; the ones after it are still asked for
            }
        }
    } catch (const std::exception&) {
    }
    try {
        (void)readBillPage(path, 1);
    } catch (const std::exception&) {
    }
    return 0;
}
