#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace billscan {

// SANE itself: initialised when the first user asks for it, shut down
// (sane_exit, which unloads the backends) when the last one lets go. Every
// open device is a user (SaneDevice holds one), so no handle outlives its
// backend. SANE reads SANE_CONFIG_DIR at its first initialisation in a
// process and never again, so any change to it must come before the first
// use().
class SaneLibrary {
public:
    struct Device {
        QString name;     // what sane_open takes, e.g. "test:0", "fujitsu:fi-7160:12345"
        QString vendor;
        QString model;
        QString type;     // "flatbed scanner", "sheetfed scanner", ...
    };

    static std::shared_ptr<SaneLibrary> use();   // throws Failure
    ~SaneLibrary();
    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;

    // Every device SANE's backends find, local and on the network. Can take
    // seconds: network backends wait for answers.
    std::vector<Device> devices();   // throws Failure

private:
    explicit SaneLibrary(unsigned generation);
    unsigned generation_;
};

} // namespace billscan
