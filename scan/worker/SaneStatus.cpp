/*
 * Turns SANE status codes into text in layers: a switch picks the Chinese phrase, the log form
 * adds sane_strstatus's words to it, and SaneError puts a context before each. A phrase changed in
 * the switch therefore changes both the operator's message and the log line.
 */
#include "SaneStatus.h"

namespace billscan {

QString SaneStatusText(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
        return QStringLiteral("没有错误");
    case SANE_STATUS_UNSUPPORTED:
        return QStringLiteral("扫描仪不支持此操作");
    case SANE_STATUS_CANCELLED:
        return QStringLiteral("扫描已取消");
    case SANE_STATUS_DEVICE_BUSY:
        return QStringLiteral("扫描仪忙或被其他程序占用");
    case SANE_STATUS_INVAL:
        // Also what SANE answers for a device name it does not know.
        return QStringLiteral("扫描仪不存在或拒绝了请求");
    case SANE_STATUS_EOF:
        return QStringLiteral("扫描仪没有更多数据");
    case SANE_STATUS_JAMMED:
        return QStringLiteral("进纸器卡纸");
    case SANE_STATUS_NO_DOCS:
        return QStringLiteral("进纸器中没有纸");
    case SANE_STATUS_COVER_OPEN:
        return QStringLiteral("扫描仪盖板打开");
    case SANE_STATUS_IO_ERROR:
        return QStringLiteral("与扫描仪的连接失败");
    case SANE_STATUS_NO_MEM:
        return QStringLiteral("内存不足");
    case SANE_STATUS_ACCESS_DENIED:
        return QStringLiteral("无权访问扫描仪");
    }
    // Reached only by a value that no case names, since each case returns; 42 would give "未知的扫描仪状态
    // 42".
    return QStringLiteral("未知的扫描仪状态 %1").arg(int(status));
}

QString SaneStatusLogText(SANE_Status status)
{
    return QStringLiteral("%1 (SANE: %2)").arg(SaneStatusText(status), QString::fromUtf8(sane_strstatus(status)));
}

Failure SaneError(SANE_Status status, const QString& context, const QString& logContext)
{
    // Both texts go into one arg() call, which fills the places in a single pass: a "%2" inside a
    // device name in context stays as it is.
    return Failure(QStringLiteral("%1：%2").arg(context, SaneStatusText(status)),
                     QStringLiteral("%1：%2").arg(logContext.isEmpty() ? context : logContext,
                                                 SaneStatusLogText(status)));
}

} // namespace billscan
