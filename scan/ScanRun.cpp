/*
 * Drives one scan from opening the source to the returned summary, feeding pages into the bill
 * assembler as they arrive. The panel's resolution and pixel type go out between opening and
 * acquiring; when one is refused, that is logged and the scan goes on. The source is not closed at
 * the end of a run, so closing it is a separate call.
 */
#include "ScanRun.h"

#include "Globals.h"
#include "PixMemory.h"
#include "WriteLog.h"

#include <QLocale>

namespace billscan {

namespace {
QString ScanViewSource()
{
    return gAppTitle + QStringLiteral("[ScanView]");
}
} // namespace

RunSummary StartScan(ScanSource& source, const ScanSettings& settings, BillAssembler& assembler,
                     const RunHooks& hooks)
{
    assembler.startRun();
    // Refers to the assembler's own summary, so what is written here lands there too; the caller
    // gets a copy.
    RunSummary& summary = assembler.summary();
    bool storeFailed = false;
    const auto handle = [&](PagePtr page) {
        const PageOutcome outcome = assembler.add(std::move(page));
        // Stays true after the first failure, because the loop over leftover pages needs to know
        // of it once acquire() is over.
        storeFailed = storeFailed || outcome.failed();
        if (hooks.pageDone)
            hooks.pageDone(outcome, summary);
        return !outcome.failed();
    };
    try {
        source.setShowDialog(settings.showDialog);
        if (hooks.openWith)
            hooks.openWith([&source] { source.open(); });
        else
            source.open();
        // Asked of the source, not of settings: one that cannot do without its dialog reports true
        // even when false was requested.
        if (!source.showDialog())
            LoadScanSetting(source, settings);
        source.setDuplex(settings.duplex);
        source.acquire([&](PagePtr page, bool* cancel) { *cancel = !handle(std::move(page)); });
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("StartScan-Err:") + DescribeForLog(e), ScanViewSource());
        if (summary.ended)
            summary.ended = AsFailure(e).during(QStringLiteral("scan"));
    }
    // Sheets the scanner had already read when the run ended went through
    // its feeder: store them, unless storing is what failed.
    for (const PagePtr& page : source.takeUnhandledPages()) {
        // handle() can set the flag during this loop: with five pages left and the second failing,
        // the last three are only counted.
        if (storeFailed)
            ++summary.unstored;
        else
            handle(page);
    }
    summary.unstored += source.takeCutOffPages();
    ReleasePixBufferPool();
    return summary;
}

void LoadScanSetting(ScanSource& source, const ScanSettings& settings)
{
    try {
        // Each call catches its own errors, so an empty resolution text is logged for both codes
        // and the pixel type is still sent.
        SetTwainPRO1CapOut(source, 11, settings.dpiText);
        SetTwainPRO1CapOut(source, 12, settings.dpiText);
        SetTwainPRO1CapOut(source, 6, QString::number(settings.scanTypeIndex));
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("LoadScanSetting-Err:") + Describe(e), ScanViewSource());
    }
}

void SetTwainPRO1CapOut(ScanSource& source, std::int32_t code, const QString& value)
{
    try {
        bool ok = false;
        const float number = QLocale().toFloat(value, &ok);
        if (!ok)
            throw Failure(QStringLiteral("类型不匹配"));
        switch (code) {
        case 11:
        case 12:
            source.setResolution(number);
            break;
        case 6:
            source.setPixelType(int(number));
            break;
        default:
            throw Failure(QStringLiteral("unknown capability %1").arg(code));
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("SetTwainPRO1CapOut-Err:") + Describe(e) + QStringLiteral(" eType=") + QString::number(code)
                     + QStringLiteral(" value=") + value,
                 QStringLiteral("ScanView"));
    }
}

void CloseScan(ScanSource* source)
{
    if (source)
        source->close();
}

} // namespace billscan
