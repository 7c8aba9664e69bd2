#pragma once

#include "BillReader.h"

#include <QSize>
#include <QString>

namespace billscan::test {

// Pages of a bill file; 0 when they cannot be counted.
inline int PagesOf(const QString& file)
{
    try {
        return BillReader(file).pageCount();
    } catch (const Failure&) {
        return 0;
    }
}

// Size of page `page` of a bill file, read on its own; 0 x 0 when it cannot
// be read.
inline QSize PageSizeOf(const QString& file, int page = 1)
{
    try {
        return readBillPage(file, page)->image.size();
    } catch (const Failure&) {
        return QSize(0, 0);
    }
}

} // namespace billscan::test
