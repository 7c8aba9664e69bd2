/*
 * Flushes Qt's own buffer before asking the system to sync, because fsync cannot reach bytes still
 * held there.
 */
#include "FileSync.h"

#include <QFileDevice>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace billscan {

bool syncToDisk(QFileDevice& file)
{
    if (!file.flush())
        return false;
    const int fd = file.handle();
    if (fd < 0)
        return false;
#ifdef _WIN32
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace billscan
