#pragma once

namespace billscan {

// Lets pending window events run once, so the window repaints during long
// work. Does nothing without an application object (command line, tests).
void DoEvents();

} // namespace billscan
