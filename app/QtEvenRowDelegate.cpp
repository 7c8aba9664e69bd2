/*
 * Gives list rows a height that fits both Chinese characters and digits, whichever the row itself
 * holds, and leaves the width to the base class.
 */
#include "QtEvenRowDelegate.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

namespace billscan {

QSize QtEvenRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem sample(option);
    initStyleOption(&sample, index);
    // Set after initStyleOption, which fills in the row's own text.
    sample.text = QStringLiteral("未识别单据0123");
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    size.setHeight(
        std::max(size.height(), style->sizeFromContents(QStyle::CT_ItemViewItem, &sample, QSize(), widget).height()));
    return size;
}

} // namespace billscan
