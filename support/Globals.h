#pragma once

#include <QString>

#include <cstdint>

namespace billscan {

// Process-wide state, set once at start-up and read everywhere.
inline QString gProgramFolder;          // where data.ini, Batchs and Log live (see DefaultProgramFolder)
inline QString gIniFile;                // program folder + separator + "data.ini"
inline QString gAppTitle;               // window caption, default box title, part of each log line
inline QString gBatchFolder;            // program folder + separator + "Batchs", no trailing separator
inline std::int16_t gUnrecognizedSeq = 0;

inline const QString kAppTitle = QStringLiteral("Zelvan单据扫描系统2.0");

// Sets the program folder and the paths derived from it (settings file).
void InitProgramFolder(const QString& folder);

// The program's read-only data (the demo scanner's SANE configuration) of an
// executable installed under a prefix: PREFIX/share/billscan when the
// executable's folder is PREFIX/bin and that folder exists beside it. Empty
// for an executable anywhere else (a build tree, a folder copied whole).
QString InstalledDataFolder(const QString& executableFolder);

// The program folder an executable in executableFolder starts with. An
// installed one (see InstalledDataFolder) cannot keep the clerk's files
// beside itself, so it uses the user's data folder (XDG_DATA_HOME/billscan,
// usually ~/.local/share/billscan; %LOCALAPPDATA%\billscan on Windows). Any
// other keeps its own folder, so a build tree or a folder copied whole holds
// its own batch. Decided by the layout alone: whether the folder can be
// written says nothing (root can write anywhere).
QString DefaultProgramFolder(const QString& executableFolder);

// Where the demo scanner's SANE configuration (a dll.conf naming "test")
// is for this executable: in its installed data folder, else in a "sane"
// folder beside it (the build puts one there).
QString DemoScannerConfigFolder(const QString& executableFolder);

} // namespace billscan
