#include "Allocator.h"

#include <cstdlib>   // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace billscan {

void TuneAllocator()
{
#if defined(__GLIBC__)
    // Measured on the PDF export of colour bills: without this a third of
    // the time went to the kernel mapping and zeroing fresh pages.
    // 32 MB is the largest threshold glibc takes; a larger one is refused.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

} // namespace billscan
