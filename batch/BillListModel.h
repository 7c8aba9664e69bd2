#pragma once

#include "BatchFolder.h"

#include <QAbstractTableModel>

#include <vector>

namespace billscan {

// The rows of one bill list (report view: row text and size in KB). A plain
// vector behind a model, so a batch of tens of thousands of bills lists at once.
class BillListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    BillListModel(QString firstHeader, QObject* parent = nullptr);

    void setRows(std::vector<BillRow> rows);
    void clear() { setRows({}); }
    void removeRowAt(int row);
    // A row's file was rewritten: its size is shown anew.
    void setRowSize(int row, qint64 sizeKB);
    const std::vector<BillRow>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    // The text of a row, 0 <= row < count().
    const QString& text(int row) const { return rows_[size_t(row)].text; }
    // Every row's text, in the list's order.
    std::vector<QString> texts() const;
    // True when the rows name these bills in this order; sizes aside.
    bool showsSameBills(const std::vector<BillRow>& rows) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString firstHeader_;
    std::vector<BillRow> rows_;
};

} // namespace billscan
