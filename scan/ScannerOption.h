#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <optional>

namespace billscan {

enum class ScannerOptionType { Group, Bool, Int, Fixed, String, Button };

struct ScannerRange {
    double min = 0;
    double max = 0;
    double step = 0;   // 0: any value between min and max
};

// One setting of a scanner as its driver describes it, in plain values, so
// that a dialog can be built from it without knowing the driver's interface.
// A Group entry only starts a new section; the entries after it belong to it.
struct ScannerOption {
    int index = 0;        // the device's number for the option
    QString name;         // the driver's name ("resolution", "mode", ...); empty for groups
    QString title;        // what the operator reads
    QString description;
    ScannerOptionType type = ScannerOptionType::Int;
    QString unit;         // "dpi", "mm", "%", ... or empty
    int count = 1;        // more than one value is a table (gamma curves): shown, not edited
    bool active = true;   // the driver ignores an inactive option in the current setting
    bool settable = true; // false: the device reports it (a switch on the scanner) but cannot be told
    bool advanced = false;

    // What the option accepts: a range (numbers) or a list (numbers or texts),
    // or anything of its type when neither is given.
    std::optional<ScannerRange> range;
    QVariantList choices;
    QStringList choiceTexts;   // shown for each entry of choices

    // bool, int, double (Fixed) or QString; QVariantList for tables; null for
    // groups, buttons and options whose value cannot be read.
    QVariant value;

    bool editable() const { return active && settable && count == 1 && type != ScannerOptionType::Group; }
};

} // namespace billscan
