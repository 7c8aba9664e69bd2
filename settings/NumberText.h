#pragma once

#include "Failure.h"

#include <QString>

#include <cstdint>

namespace billscan {

// The number at the start of text: blanks are skipped, reading stops at the
// first character that cannot continue the number; no number gives 0.
double LeadingNumberValue(const QString& text);

// "Leading number": LeadingNumberValue rounded half to even into 16 bits.
std::int16_t LeadingNumber(const QString& text);

// "Whole number": the whole text (blanks around allowed) as a number,
// rounded half to even into 16 bits; anything else raises Failure.
std::int16_t WholeNumber(const QString& text);

// Rounds half to even; raises Failure "Overflow" outside 16 bits.
std::int16_t RoundToInt16(double value);

} // namespace billscan
