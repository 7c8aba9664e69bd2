/*
 * Converts zoom factors to percent text and back; rounding to two decimals loses precision, so
 * 0.33333 becomes "33.33%" and parses as 0.3333.
 */
#include "ZoomText.h"

#include <cmath>

namespace billscan {

QString FormatZoomText(double zoom)
{
    QString text = QString::number(zoom * 100.0, 'f', 2);
    if (text.startsWith(QLatin1String("0.")))
        text.remove(0, 1);
    return text + u'%';
}

std::optional<double> ParseZoomText(const QString& text)
{
    QString t = text.trimmed();
    if (t.endsWith(u'%'))
        t.chop(1);
    bool ok = false;
    const double percent = t.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(percent) || percent <= 0)
        return std::nullopt;
    return percent / 100.0;
}

} // namespace billscan
