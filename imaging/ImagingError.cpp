#include "ImagingError.h"

#include "Globals.h"
#include "WriteLog.h"

namespace billscan {

Outcome WriterFailed(const QString& prefix, const QString& operation, const std::exception& e)
{
    // A failure outside the imaging layer's own reading and writing (a bill
    // gone before its back page is added) has no code of its own.
    const Failure* f = dynamic_cast<const Failure*>(&e);
    const int code = f ? f->code() : kImagOk;
    WriteLog(prefix + Describe(e) + QStringLiteral(" ImgControl.ImagError =") + QString::number(code),
             gAppTitle);
    return AsFailure(e).during(operation);
}

} // namespace billscan
