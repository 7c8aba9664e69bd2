#include "QtWrapButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace billscan {

void QtWrapButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString caption = opt.text;
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButton, opt);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    // A wide blank (two spaces) is the preferred place to break the caption.
    QString shown = caption;
    if (fontMetrics().horizontalAdvance(caption) > area.width())
        shown.replace(QStringLiteral("  "), QStringLiteral("\n"));
    p.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), shown, QPalette::ButtonText);
}

} // namespace billscan
