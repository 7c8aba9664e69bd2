#pragma once

#include <QStyledItemDelegate>

namespace billscan {

// Rows as tall as a row of Chinese text in both lists: with rows of one
// height taken from the first row, the list of digits was shorter than the
// list of unrecognised names, whose characters come from a taller font.
class QtEvenRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace billscan
