// data.ini as the window and the command line read it: the profile reader,
// and the settings loader over every key (without writing defaults back).

#include "FuzzSupport.h"
#include "IniFile.h"
#include "NumberText.h"
#include "Settings.h"

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString ini = fuzz::writeInput(QStringLiteral("data.ini"), data, size);
    (void)ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("DPI"));
    (void)ReadProfileString(ini, QStringLiteral(" scanner "), QStringLiteral(""));
    LoadedSettings settings;
    try {
        LoadSettings(ini, settings, false);
    } catch (const Failure&) {
    }
    return 0;
}
