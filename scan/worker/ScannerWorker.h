#pragma once

namespace billscan {

// The scanner worker's whole life: answers the program's requests on the
// socket fd (see ScannerProtocol.h) until the program closes it. SANE and its
// drivers live in this process alone, so a driver that crashes or hangs
// takes only the worker with it. Returns the process's exit code.
int RunScannerWorker(int fd);

} // namespace billscan
