#pragma once

namespace billscan {

// Leptonica's pixel buffers of a whole page are tens of megabytes (a 300 dpi
// A4 colour page turned as 32-bit pixels: 35 MB). Above glibc's largest
// mmap threshold each is mapped afresh, and the kernel faults in and zeroes
// every page of it; on a page fed askew that cost more than the turn itself.
// This keeps a few freed page-sized buffers for the next ones. Smaller
// buffers go to malloc as before. Safe to call more than once, from any
// thread; buffers allocated before it are freed as they were.
void UsePixBufferPool();

// Gives the kept buffers back to the system (a scan run has ended).
void ReleasePixBufferPool();

} // namespace billscan
