#pragma once

#include "PixMemory.h"

#include <leptonica/allheaders.h>

namespace billscan {

// Keeps Leptonica from writing to stderr while alive. Its warnings ("max
// found at sweep edge" and the like) are answers we check for ourselves, and
// the scan path writes nothing of its own either. Leptonica keeps the setting
// per process; use on the thread that runs the image processing. Every entry
// to Leptonica holds one, so it is also where its page buffers are pooled.
class LeptonicaQuiet {
public:
    LeptonicaQuiet() : saved_(setMsgSeverity(L_SEVERITY_NONE)) { UsePixBufferPool(); }
    ~LeptonicaQuiet() { setMsgSeverity(saved_); }
    LeptonicaQuiet(const LeptonicaQuiet&) = delete;
    LeptonicaQuiet& operator=(const LeptonicaQuiet&) = delete;

private:
    l_int32 saved_;
};

} // namespace billscan
