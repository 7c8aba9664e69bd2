#pragma once

#include <QApplication>

namespace billscan {

// Shows the hourglass for the lifetime of the object.
class QtWaitCursor {
public:
    QtWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~QtWaitCursor() { QApplication::restoreOverrideCursor(); }
    QtWaitCursor(const QtWaitCursor&) = delete;
    QtWaitCursor& operator=(const QtWaitCursor&) = delete;
};

} // namespace billscan
