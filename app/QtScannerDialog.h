#pragma once

#include "ScannerDialog.h"

class QWidget;

namespace billscan {

// The scanner's own settings dialog, built from the options its driver
// describes: a section per option group, a check box, number box or list for
// each option, its buttons as buttons; options the scanner ignores in its
// current setting, or reports without letting us set, are shown disabled.
// Each change goes to the scanner at once, since it can switch other options
// on or off.
class QtScannerDialog : public ScannerDialog {
public:
    explicit QtScannerDialog(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    bool edit(const QString& scannerName, std::vector<ScannerOption>& options, const Apply& apply) override;

private:
    QWidget* owner_;
};

} // namespace billscan
