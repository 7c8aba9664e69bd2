#pragma once

#include "ScanSource.h"

#include <sane/sane.h>

#include <QString>

namespace billscan {

// The one place where SANE's status codes become words: ours, in Chinese for
// a clerk at the scanner, e.g. "进纸器卡纸".
QString SaneStatusText(SANE_Status status);

// Ours followed by SANE's own text, so that a support call can quote it:
// "进纸器卡纸 (SANE: Document feeder jammed)". For log lines only.
QString SaneStatusLogText(SANE_Status status);

// The error to throw: "<context>：<SaneStatusText>" for the operator, and
// "<logContext>：<SaneStatusLogText>" as its log text, logContext being
// context where it is not given.
Failure SaneError(SANE_Status status, const QString& context, const QString& logContext = {});

} // namespace billscan
