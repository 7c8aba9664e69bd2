#pragma once

#include "Failure.h"
#include "FileError.h"

#include <QString>

#include <new>
#include <string>

namespace billscan {

// Codes of the imaging layer's errors, which the writers' log lines carry;
// 0 is none.
enum ImagErrorCode : int {
    kImagOk = 0,
    kImagFileNotFound = 1,
    kImagUnknownFormat = 2,   // not an image we can read (content sniffed, not extension)
    kImagCorrupt = 3,         // truncated or damaged data, unsupported variant
    kImagNoSuchPage = 4,      // page number outside the file's pages
    kImagNoImage = 5,         // operation needs an image and none is held
    kImagWriteFailed = 6,     // target could not be created or written
    kImagBadArgument = 7,     // crop outside the page, zero size, ...
    kImagNotOurPdf = 8,       // append to a PDF this writer did not create
};

// A failure of the imaging layer (Failure.h): its code, the file it concerns
// (may be empty) and what went wrong, kept as text so that paths in any
// script survive into log lines. The description is "path: detail".
inline Failure ImagingError(int code, const QString& path, const QString& detail)
{
    return Failure(path.isEmpty() ? detail : path + QStringLiteral(": ") + detail).during(QString(), path).withCode(code);
}
inline Failure ImagingError(int code, const QString& detail) { return ImagingError(code, QString(), detail); }
// Details built from libraries' narrow messages (UTF-8 here).
inline Failure ImagingError(int code, const std::string& detail)
{
    return ImagingError(code, QString::fromStdString(detail));
}
inline Failure ImagingError(int code, const char* detail) { return ImagingError(code, QString::fromUtf8(detail)); }

// Runs write, which writes the file at path, with what fails as a failure
// of the imaging layer: its own as thrown, the file system's and a lack of
// memory with the code kImagWriteFailed, as a save has always reported them
// (log lines carry the code).
template <typename Write>
void asImageWrite(const QString& path, Write&& write)
{
    try {
        write();
    } catch (const Failure& e) {
        if (e.code() != kImagOk)
            throw;
        throw e.during(QString(), path).withCode(kImagWriteFailed);
    } catch (const std::bad_alloc&) {
        throw ImagingError(kImagWriteFailed, path + QStringLiteral(": not enough memory"));
    }
}

// How every writer of a page or bill reports a failure: logged with the
// writer's label and the code of the imaging layer's error (0 for any other
// failure), and false returned with the failure, named as operation (the
// path stays the file the imaging layer named: the bill read or the file
// written).
Outcome WriterFailed(const QString& prefix, const QString& operation, const std::exception& e);

} // namespace billscan
