#pragma once

#include <QString>

#include <cstdint>

namespace billscan {

// Process-wide state, set once at start-up and read everywhere.
inline QString gProgramFolder;          // folder of the executable (tests point it elsewhere)
inline QString gIniFile;                // program folder + separator + "data.ini"
inline QString gAppTitle;               // window caption, default box title, part of each log line
inline QString gBatchFolder;            // program folder + separator + "Batchs", no trailing separator
inline std::int16_t gUnrecognizedSeq = 0;

inline const QString kAppTitle = QStringLiteral("Zelvan单据扫描系统2.0");

// Sets the program folder and the paths derived from it (settings file).
void InitProgramFolder(const QString& folder);

} // namespace billscan
