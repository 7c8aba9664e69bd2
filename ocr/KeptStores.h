#pragma once

namespace billscan {

// Has what is kept of bills (the words and the page images made ahead, see
// KeptPages.h) follow every
// change of a bill that batch/ announces (BillChanges.h). Called once by
// each program before its first command.
void ListenToBillChanges();

} // namespace billscan
