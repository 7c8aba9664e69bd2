/*
 * Dispatches queued Qt events, so other handlers may run before it returns.
 */
#include "DoEvents.h"

#include <QCoreApplication>

namespace billscan {

void DoEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace billscan
