#include "ScanRun.h"

#include "Globals.h"
#include "WriteLog.h"

#include <QLocale>

namespace billscan {

namespace {
QString ScanViewSource()
{
    return gAppTitle + QStringLiteral("[ScanView]");
}
} // namespace

QString StartScan(ScanSource& source, const ScanSettings& settings, ScanPosition& position,
                  const std::function<void(PagePtr, bool&)>& onPage, const OpenRunner& openWith)
{
    try {
        source.setShowDialog(settings.showDialog);
        if (openWith)
            openWith([&source] { source.open(); });
        else
            source.open();
        if (!source.showDialog())
            LoadScanSetting(source, settings);
        position.mCurPage = 1;
        source.acquire([&onPage](PagePtr page, bool* cancel) { onPage(std::move(page), *cancel); });
        return {};
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("StartScan-Err:") + Describe(e), ScanViewSource());
        return Describe(e);
    }
}

void LoadScanSetting(ScanSource& source, const ScanSettings& settings)
{
    try {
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
            throw ScanError(QStringLiteral("类型不匹配"));
        switch (code) {
        case 11:
        case 12:
            source.setResolution(number);
            break;
        case 6:
            source.setPixelType(int(number));
            break;
        default:
            throw ScanError(QStringLiteral("unknown capability %1").arg(code));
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
