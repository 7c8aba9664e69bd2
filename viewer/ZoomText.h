#pragma once

#include <QString>

#include <optional>

namespace billscan {

// The zoom factor (1.0 = 100%) as the operator reads it: percent with two
// decimals, no thousands separator and nothing before the point below 1%
// (0.004 reads ".40%").
QString FormatZoomText(double zoom);

// The zoom factor of a percentage the operator chose or typed ("250%",
// "250", " 87.5 % "); nothing when the text is not a positive number.
std::optional<double> ParseZoomText(const QString& text);

} // namespace billscan
