#pragma once

#include "BillAssembler.h"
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
    bool duplex = false;       // "2页-正反面": both sides of each sheet where the scanner can
};

// What the caller of a run hooks into it. Opening may take seconds (a network
// scanner, or a search when none was chosen): openWith, when given, runs the
// open it is handed (the window runs it on another thread and keeps
// painting); it may throw to call the run off. pageDone hears of every page.
using OpenRunner = std::function<void(const std::function<void()>& open)>;
struct RunHooks {
    OpenRunner openWith;
    std::function<void(const PageOutcome&, const RunSummary&)> pageDone;
};

// One scan run, for the window and the command line alike: opens the source,
// sends resolution and mode unless the scanner's own dialog is shown, and
// hands every page to the assembler until the run ends. A page that cannot be
// stored ends the run. Pages the scanner had read ahead when the run ended are
// stored too, unless a page could not be stored; those are counted as
// unstored. An error ends the run with the log line "StartScan-Err:"; it
// never leaves this routine and is kept in the summary for the operator.
RunSummary StartScan(ScanSource& source, const ScanSettings& settings, BillAssembler& assembler,
                     const RunHooks& hooks = {});

// Sends the resolution (codes 11 and 12) and the pixel type (code 6).
void LoadScanSetting(ScanSource& source, const ScanSettings& settings);

// One capability, the value given as text in the locale's number format; a
// failure is logged with the code and the text and goes no further.
void SetTwainPRO1CapOut(ScanSource& source, std::int32_t code, const QString& value);

// Closes the source, whatever state it is in.
void CloseScan(ScanSource* source);

} // namespace billscan
