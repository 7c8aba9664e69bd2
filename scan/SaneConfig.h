#pragma once

#include <QString>

namespace billscan {

// SANE loads the backends named in the FIRST dll.conf it finds along
// SANE_CONFIG_DIR, so pointing SANE_CONFIG_DIR at a folder of ours that names
// an extra backend (the demo scanner "test") would hide every backend of the
// system, network scanners among them.
//
// MergeSaneBackends writes into `targetDir` a dll.conf that is the system's
// (the first one along `previousConfigDirs`, SANE's own search order) plus
// the backends listed in `additionsDir`/dll.conf that it lacks, and returns
// the SANE_CONFIG_DIR to use: targetDir, then additionsDir, then the previous
// list, so every backend still finds its own .conf file and the system's
// dll.d folder. `previousConfigDirs` is SANE_CONFIG_DIR as it was (empty:
// unset). Throws Failure when the file cannot be written.
QString MergeSaneBackends(const QString& additionsDir, const QString& targetDir,
                          const QString& previousConfigDirs);

// The same for this process, with the merged file in the user's cache folder.
// SANE reads SANE_CONFIG_DIR once, at its first use in a process: call this
// before that.
void AddSaneBackends(const QString& additionsDir);

} // namespace billscan
