#pragma once

namespace billscan {

// Where a SANE scanner takes its paper from. A device without a feeder scans
// from its flatbed whatever is asked; a feeder without a duplex mode scans the
// front sides.
enum class PaperSource {
    Feeder,         // the document feeder, front sides only (the default)
    FeederDuplex,   // the document feeder, both sides
    Flatbed,
};

} // namespace billscan
