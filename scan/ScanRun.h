#pragma once

#include "PageHandler.h"
#include "ScanSource.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace billscan {

// The scan panel's choices as a run needs them.
struct ScanSettings {
    bool showDialog = false;   // "显示扫描仪对话框" not unchecked
    QString dpiText;           // the resolution list's text; empty when none is chosen
    int scanTypeIndex = -1;    // 0 黑白, 1 灰度, 2 彩色; -1 when none is chosen
};

// Opens the source, sends resolution and mode unless the scanner's own dialog
// is shown, starts the run at a new bill and acquires until the run ends,
// handing each page to onPage. An error ends the run with the log line
// "StartScan-Err:"; it never leaves this routine, and its description is
// returned (empty after a run that ended normally) so that the operator can
// be told. The window and the command line share it.
//
// Opening may take seconds (a network scanner, or a search when none was
// chosen); openWith, when given, runs the open it is handed (the window runs
// it on another thread and keeps painting).
using OpenRunner = std::function<void(const std::function<void()>& open)>;
QString StartScan(ScanSource& source, const ScanSettings& settings, ScanPosition& position,
                  const std::function<void(PagePtr, bool&)>& onPage, const OpenRunner& openWith = {});

// Sends the resolution (codes 11 and 12) and the pixel type (code 6).
void LoadScanSetting(ScanSource& source, const ScanSettings& settings);

// One capability, the value given as text in the locale's number format; a
// failure is logged with the code and the text and goes no further.
void SetTwainPRO1CapOut(ScanSource& source, std::int32_t code, const QString& value);

// Closes the source, whatever state it is in.
void CloseScan(ScanSource* source);

} // namespace billscan
