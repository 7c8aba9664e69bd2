#pragma once

class QFileDevice;

namespace billscan {

// Forces what was written to file onto the disk. An append to a bill is only
// reported done once a power cut can no longer take the new page away.
bool syncToDisk(QFileDevice& file);

} // namespace billscan
