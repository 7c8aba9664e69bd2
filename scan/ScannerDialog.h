#pragma once

#include "ScannerOption.h"

#include <functional>
#include <vector>

namespace billscan {

// The scanner's own settings dialog, built from the options its driver
// describes. The scan library only knows this interface; the window supplies
// the dialog.
class ScannerDialog {
public:
    virtual ~ScannerDialog() = default;

    // Sends one edited option (its new value in `value`; a button's value is
    // ignored) to the scanner at once and returns every option as it then
    // stands: a change can switch other options on or off or change what they
    // accept, and the scanner may round the value or refuse it.
    using Apply = std::function<std::vector<ScannerOption>(const ScannerOption& edited)>;

    // Lets the operator edit `options` of `scannerName`, each change going
    // through `apply`. True when the operator chose to scan, false when they
    // cancelled. `options` holds the options as they stand when it returns.
    virtual bool edit(const QString& scannerName, std::vector<ScannerOption>& options, const Apply& apply) = 0;
};

} // namespace billscan
