#pragma once

#include "ScanSource.h"

#include <sane/sane.h>

#include <QString>

namespace billscan {

// The one place where SANE's status codes become words: ours, for a clerk at
// the scanner, followed by SANE's own text so that a support call can quote
// it, e.g. "paper jam in the feeder (SANE: Document feeder jammed)".
QString SaneStatusText(SANE_Status status);

// "<context>: <SaneStatusText>", as the error to throw.
ScanError SaneError(SANE_Status status, const QString& context);

} // namespace billscan
