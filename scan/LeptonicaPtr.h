#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace billscan {

// Owns one Leptonica object. Leptonica's destroy functions take the address
// of the caller's pointer (and null it); these hand them a copy.
struct LeptonicaDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
    void operator()(BOXA* boxes) const { boxaDestroy(&boxes); }
    void operator()(BOX* box) const { boxDestroy(&box); }
    void operator()(PIXA* pixa) const { pixaDestroy(&pixa); }
};

using PixPtr = std::unique_ptr<PIX, LeptonicaDeleter>;
using BoxaPtr = std::unique_ptr<BOXA, LeptonicaDeleter>;
using BoxPtr = std::unique_ptr<BOX, LeptonicaDeleter>;
using PixaPtr = std::unique_ptr<PIXA, LeptonicaDeleter>;

} // namespace billscan
