#include "SaneLibrary.h"

#include "SaneStatus.h"

#include <sane/sane.h>

#include <mutex>

namespace billscan {

namespace {

std::mutex gLibraryMutex;
std::weak_ptr<SaneLibrary> gLibrary;
bool gStarted = false;         // sane_init done, sane_exit not yet
unsigned gGeneration = 0;      // of the newest SaneLibrary

} // namespace

std::shared_ptr<SaneLibrary> SaneLibrary::use()
{
    std::lock_guard lock(gLibraryMutex);
    if (auto library = gLibrary.lock())
        return library;
    // SANE can still be running here: the last user has let go and its
    // destructor waits for this lock. The new instance takes SANE over, and
    // that destructor leaves it running (see ~SaneLibrary).
    if (!gStarted) {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD)
            throw SaneError(status, QStringLiteral("无法启动扫描仪接口 SANE"));
        gStarted = true;
    }
    std::shared_ptr<SaneLibrary> library(new SaneLibrary(++gGeneration));
    gLibrary = library;
    return library;
}

SaneLibrary::SaneLibrary(unsigned generation) : generation_(generation) {}

SaneLibrary::~SaneLibrary()
{
    std::lock_guard lock(gLibraryMutex);
    if (generation_ != gGeneration)
        return;   // a newer instance took SANE over
    sane_exit();
    gStarted = false;
}

std::vector<SaneLibrary::Device> SaneLibrary::devices()
{
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD)
        throw SaneError(status, QStringLiteral("无法列出扫描仪"));
    // The list belongs to SANE and lives only until its next call.
    std::vector<Device> devices;
    for (const SANE_Device** d = list; d && *d; ++d) {
        devices.push_back({QString::fromUtf8((*d)->name), QString::fromUtf8((*d)->vendor),
                           QString::fromUtf8((*d)->model), QString::fromUtf8((*d)->type)});
    }
    return devices;
}

} // namespace billscan
