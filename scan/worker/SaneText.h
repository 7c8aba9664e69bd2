#pragma once

#include <QString>

namespace billscan {

// A text of a SANE backend (an option's title or description, an entry of a
// list) in the clerk's language, Simplified Chinese, whatever the process's
// locale: from the translations SANE ships for its backends (the
// "sane-backends" catalogue). A text without a translation stays as the
// backend wrote it. Only for showing: what goes back to the backend is
// always its own text.
QString SaneText(const char* text);

} // namespace billscan
