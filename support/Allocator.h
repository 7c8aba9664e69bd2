#pragma once

namespace billscan {

// Tunes the C library's allocator for a process that handles page-sized
// buffers one page after another (a decoded 300 dpi colour page is 26 MB, and
// so is the coefficient array of a JPEG page being requantised): they are
// kept for reuse instead of being mapped afresh, and page-faulted in afresh,
// for every page and every thread. Costs memory only up to the largest pages
// in use. Call once, first thing in main.
void TuneAllocator();

} // namespace billscan
