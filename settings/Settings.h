#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace billscan {

inline const QStringList kScanTypeItems = {QStringLiteral("黑白"), QStringLiteral("灰度"), QStringLiteral("彩色")};
inline const QStringList kDpiItems = {QStringLiteral("100"), QStringLiteral("150"), QStringLiteral("200"),
                                      QStringLiteral("250"), QStringLiteral("300"), QStringLiteral("400")};

// The persisted options as read. A key that was not reached (loading stopped
// at an earlier bad value) stays unset, and its control keeps its design state.
struct LoadedSettings {
    std::optional<QString> scanType;       // one of kScanTypeItems
    std::optional<QString> dpi;            // one of kDpiItems
    std::optional<int> showScanDlg;        // check state 0, 1, 2
    std::optional<int> autoIO;
    std::optional<QString> commitFolder;
    std::optional<std::int16_t> pageNums;  // 1 or 2 (any value but 1 means two pages)
    std::optional<std::int16_t> ocrLeft, ocrTop, ocrLeft300, ocrTop300;
    std::optional<int> compression;        // option index: 0 "中等", 1 "高"
    std::optional<int> outputType;         // option index: 0 PDF, 1 TIF, 2 JPG, 3 OFD
    std::optional<int> dropBlankBack;      // "去除空白背面": 1 on, else 0
    std::optional<int> searchablePdf;      // "可搜索PDF": 1 on, else 0
};

// Reads every key in order into out. A value that its control or field cannot
// take raises Failure at that key; out then holds the keys before it.
// The window writes the default of a missing key into the file, as the
// profile functions do; the command line (writeDefaults false) only reads.
void LoadSettings(const QString& iniFile, LoadedSettings& out, bool writeDefaults = true);

// The controls and fields as they stand when the window closes.
struct SettingsSnapshot {
    QString scanType;              // "" when no item is selected
    QString dpi;
    int showScanDlg = 0;
    int autoIO = 0;
    QString commitFolder;
    int compression = -1;          // selected option index, -1 none
    int outputType = -1;
    std::int16_t pageNums = 0;
    int dropBlankBack = 0;         // 1 ticked
    int searchablePdf = 0;         // 1 ticked
    std::int16_t ocrLeft = 0;
    std::int16_t ocrTop = 0;
};

void SaveSettings(const QString& iniFile, const SettingsSnapshot& s);

// A check box's state as the file keeps it (0 unchecked, 1 checked, 2
// greyed), which is not Qt's order, and back.
Qt::CheckState CheckStateFromValue(int value);
int ValueFromCheckState(Qt::CheckState state);

// Default export folder: "D:\" on Windows; the user's documents folder with a
// trailing separator elsewhere.
QString DefaultCommitFolder();

} // namespace billscan
