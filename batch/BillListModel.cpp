/*
 * Holds the rows of one bill list and serves them to a Qt view as a read-only table of two
 * columns, text and size. Changes go through setRows, removeRowAt and setRowSize, which tell
 * attached views what changed.
 */
#include "BillListModel.h"

#include <algorithm>

namespace billscan {

BillListModel::BillListModel(QString firstHeader, QObject* parent)
    : QAbstractTableModel(parent), firstHeader_(std::move(firstHeader))
{
}

void BillListModel::setRows(std::vector<BillRow> rows)
{
    // A reset makes views drop their selection and current row; showsSameBills lets a caller find
    // out beforehand whether the bills differ.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void BillListModel::removeRowAt(int row)
{
    if (row < 0 || row >= count())
        return;
    // Qt needs this call before the row goes; first and last are inclusive, so row twice means one
    // row.
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void BillListModel::setRowSize(int row, qint64 sizeKB)
{
    if (row < 0 || row >= count())
        return;
    rows_[size_t(row)].sizeKB = sizeKB;
    emit dataChanged(index(row, 1), index(row, 1));
}

std::vector<QString> BillListModel::texts() const
{
    std::vector<QString> out;
    out.reserve(rows_.size());
    for (const BillRow& r : rows_)
        out.push_back(r.text);
    return out;
}

bool BillListModel::showsSameBills(const std::vector<BillRow>& rows) const
{
    // Sizes are ignored, but order and number of rows count.
    return std::equal(rows_.begin(), rows_.end(), rows.begin(), rows.end(),
                      [](const BillRow& x, const BillRow& y) { return x.text == y.text; });
}

int BillListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent gets 0, as Qt expects of a table.
    return parent.isValid() ? 0 : count();
}

int BillListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant BillListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const BillRow& r = rows_[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QVariant(r.text) : QVariant(QString::number(r.sizeKB));
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant BillListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? QVariant(firstHeader_) : QVariant(QStringLiteral("大小(KB)"));
}

} // namespace billscan
