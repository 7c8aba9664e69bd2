#include "Globals.h"

#include "PathUtil.h"

namespace billscan {

void InitProgramFolder(const QString& folder)
{
    gProgramFolder = StripTrailingSlash(folder);
    gIniFile = PathAddSlash(gProgramFolder) + QStringLiteral("data.ini");
}

} // namespace billscan
