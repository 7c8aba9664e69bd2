/*
 * Turns a SANE status code into a sentence for the operator, and that sentence plus the caller's
 * context into a ScanError, without keeping any state.
 */
#include "SaneStatus.h"

namespace billscan {

QString SaneStatusText(SANE_Status status)
{
    QString ours;
    switch (status) {
    // Success gets words too, so the text can't serve as a test for failure; compare the status
    // itself.
    case SANE_STATUS_GOOD:
        ours = QStringLiteral("no error");
        break;
    case SANE_STATUS_UNSUPPORTED:
        ours = QStringLiteral("the scanner does not support this");
        break;
    case SANE_STATUS_CANCELLED:
        ours = QStringLiteral("the scan was cancelled");
        break;
    case SANE_STATUS_DEVICE_BUSY:
        ours = QStringLiteral("the scanner is busy or in use by another program");
        break;
    case SANE_STATUS_INVAL:
        // Also what SANE answers for a device name it does not know.
        ours = QStringLiteral("the scanner is not there or refused the request");
        break;
    // sane_read() also returns this at the normal end of a frame, so callers must handle that case
    // before asking for an error text.
    case SANE_STATUS_EOF:
        ours = QStringLiteral("the scanner sent no more data");
        break;
    case SANE_STATUS_JAMMED:
        ours = QStringLiteral("paper jam in the feeder");
        break;
    case SANE_STATUS_NO_DOCS:
        ours = QStringLiteral("no paper in the feeder");
        break;
    case SANE_STATUS_COVER_OPEN:
        ours = QStringLiteral("the scanner's cover is open");
        break;
    case SANE_STATUS_IO_ERROR:
        ours = QStringLiteral("the connection to the scanner failed");
        break;
    case SANE_STATUS_NO_MEM:
        ours = QStringLiteral("not enough memory");
        break;
    case SANE_STATUS_ACCESS_DENIED:
        ours = QStringLiteral("access to the scanner was denied");
        break;
    // Keeps the number, so a code without a case can still be identified: 42 gives "unknown
    // scanner status 42".
    default:
        ours = QStringLiteral("unknown scanner status %1").arg(int(status));
        break;
    }
    return QStringLiteral("%1 (SANE: %2)").arg(ours, QString::fromUtf8(sane_strstatus(status)));
}

ScanError SaneError(SANE_Status status, const QString& context)
{
    // Both values go into one arg() call, so a "%2" inside context stays as it is; chained calls
    // would replace it. The error is returned, and throwing it is left to the caller.
    return ScanError(QStringLiteral("%1: %2").arg(context, SaneStatusText(status)));
}

} // namespace billscan
