#pragma once

#include <QImage>
#include <QSize>

namespace billscan {

// Reduces a page for the screen: an area average by the largest whole factor
// that stays at or above the target size, then a smooth scale of what is left.
// Much faster than one smooth scale of a whole 300 dpi page, and bilevel
// strokes become grey instead of vanishing. Bilevel pages come back as grey.
QImage ReduceForDisplay(const QImage& page, QSize target);

} // namespace billscan
