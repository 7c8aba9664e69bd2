#pragma once

#include "Page.h"
#include "ScannerProtocol.h"

namespace billscan {

// How a scanned page crosses from the scanner worker to the program without
// a copy through the socket: the worker puts its rows into a memory file,
// seals it against any change (it can neither shrink nor be written again),
// and passes the descriptor with the page's header; the program maps it.

// The worker's side: a sealed memory file of the page's rows, and the header
// that describes them. Throws Failure when memory cannot be had.
int SealedPageFile(const Page& page, PageHeader& header);

// The program's side: the page mapped from such a file (its pixels are the
// file's, copied only if written), or null when the header and the file do
// not make a page: what the worker sends is checked, never trusted.
PagePtr MappedPage(const PageHeader& header, int fd);

} // namespace billscan
