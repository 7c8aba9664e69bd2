#pragma once

#include "ScannerOption.h"

#include <sane/sane.h>

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace billscan {

class SaneLibrary;

// An open SANE device (sane_open .. sane_close) and its options. Calls are
// made from one thread at a time; the worker that reads pages uses handle().
//
// Titles, descriptions and list entries come in the clerk's language (see
// SaneText.h); values, list values among them, are the backend's own.
class SaneDevice {
public:
    // Starts SANE if no one else has, and keeps it running while the device
    // is open. Throws Failure naming the device.
    explicit SaneDevice(const QString& name);
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    const QString& name() const { return name_; }
    SANE_Handle handle() const { return handle_; }

    // The option's number, or -1 when the device has no option of that name.
    int find(const char* optionName);
    ScannerOption option(int index);
    std::vector<ScannerOption> options();   // all but option 0 (their count)

    // Sends a value (a button is pressed, its value ignored); the device may
    // round it. Throws Failure when the device refuses it.
    void set(int index, const QVariant& value);

private:
    // Asked afresh every time: a change of one option can change the others'
    // descriptors, and some backends insist on being asked again before an
    // option is used.
    const SANE_Option_Descriptor* descriptor(int index);
    QVariant read(int index, const SANE_Option_Descriptor& d);
    int optionCount();

    // Held until ~SaneDevice has closed the handle: SANE's exit unloads the
    // backend the handle belongs to.
    std::shared_ptr<SaneLibrary> library_;
    QString name_;
    SANE_Handle handle_ = nullptr;
};

} // namespace billscan
