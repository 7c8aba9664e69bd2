/*
 * Starts SANE for its first user and shuts it down when the last shared pointer to the library
 * goes. Later users get the same instance through a global weak pointer, which does not itself
 * keep SANE running.
 */
#include "SaneLibrary.h"

#include "SaneStatus.h"

#include <sane/sane.h>

#include <mutex>

namespace billscan {

namespace {

std::mutex gLibraryMutex;
std::weak_ptr<SaneLibrary> gLibrary;

} // namespace

std::shared_ptr<SaneLibrary> SaneLibrary::use()
{
    // Held across sane_init, so two threads asking for the first time at once share one start.
    std::lock_guard lock(gLibraryMutex);
    if (auto library = gLibrary.lock())
        return library;
    SANE_Int version = 0;
    const SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD)
        throw SaneError(status, QStringLiteral("cannot start SANE"));
    // Created only after sane_init succeeded, as the destructor calls sane_exit; after a failed
    // start the next call tries again.
    std::shared_ptr<SaneLibrary> library(new SaneLibrary);
    gLibrary = library;
    return library;
}

SaneLibrary::SaneLibrary() = default;

SaneLibrary::~SaneLibrary()
{
    std::lock_guard lock(gLibraryMutex);
    sane_exit();
}

std::vector<SaneLibrary::Device> SaneLibrary::devices()
{
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network scanners as well as local ones.
    const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
    if (status != SANE_STATUS_GOOD)
        throw SaneError(status, QStringLiteral("cannot list the scanners"));
    // The list belongs to SANE and lives only until its next call.
    std::vector<Device> devices;
    for (const SANE_Device** d = list; d && *d; ++d) {
        devices.push_back({QString::fromUtf8((*d)->name), QString::fromUtf8((*d)->vendor),
                           QString::fromUtf8((*d)->model), QString::fromUtf8((*d)->type)});
    }
    return devices;
}

} // namespace billscan
