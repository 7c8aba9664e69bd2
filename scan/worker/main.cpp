#include "ScannerWorker.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

// billscan-scanner --fd N --parent PID: started by the program, never by a
// person. Speaks to its parent alone, on the socket N it was given.
int main(int argc, char** argv)
{
    int fd = -1;
    long parent = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fd") == 0)
            fd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--parent") == 0)
            parent = std::atol(argv[i + 1]);
    }
    if (fd < 0 || parent <= 0) {
        std::fputs("billscan-scanner: the scanner worker of billscan, started by the program itself\n", stderr);
        return 2;
    }
    // Stuck in a driver when the program goes, the kernel ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != pid_t(parent))
        return 0;   // the program went before the line above
    return billscan::RunScannerWorker(fd);
}
