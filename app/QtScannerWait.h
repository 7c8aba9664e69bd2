#pragma once

#include "ScanSource.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTimer>

#include <functional>
#include <limits>

namespace billscan {

// Runs a scanner call on the window's thread while the window keeps
// painting; after 0.3 s a small modal box says what the window waits for,
// and its "取消" (or closing the window) gives up waiting: the call then ends
// with Failure, and the scanner's worker with it. Until the box shows, the
// operator's input waits in the queue rather than reaching the window. Every
// scanner call has a deadline of its own, so the box never stays for ever.
template <class T>
T WhileScannerBusy(QWidget* owner, ScanSource& source, const QString& text, const std::function<bool()>& closing,
                   const std::function<T()>& work)
{
    QProgressDialog box(text, QStringLiteral("取消"), 0, 0, owner);
    box.setWindowTitle(QStringLiteral("请稍候"));
    box.setWindowModality(Qt::WindowModal);
    box.setMinimumDuration(std::numeric_limits<int>::max());
    box.setAutoClose(false);
    box.setAutoReset(false);
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &box, &QWidget::show);
    showLater.start(300);
    source.setWaiting({[&box] { return box.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents; },
                       [&box, closing] { return box.wasCanceled() || closing(); }});
    const auto restore = qScopeGuard([&source, closing] {
        source.setWaiting({[] { return QEventLoop::ExcludeUserInputEvents; }, closing});
    });
    return work();
}

} // namespace billscan
