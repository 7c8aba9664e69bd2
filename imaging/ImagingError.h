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

// The one error of the imaging layer: its code, the file it concerns (may be
// empty) and what went wrong, kept as text so that paths in any script
// survive into log lines.
class ImagingError : public Failure {
public:
    ImagingError(int code, const QString& path, const QString& detail)
        : Failure(path.isEmpty() ? detail : path + QStringLiteral(": ") + detail),
          code_(code), path_(path), detail_(detail)
    {
    }
    ImagingError(int code, const QString& detail) : ImagingError(code, QString(), detail) {}
    // Details built from libraries' narrow messages (UTF-8 here).
    ImagingError(int code, const std::string& detail) : ImagingError(code, QString::fromStdString(detail)) {}
    ImagingError(int code, const char* detail) : ImagingError(code, QString::fromUtf8(detail)) {}

    int code() const { return code_; }
    const QString& path() const { return path_; }
    const QString& detail() const { return detail_; }

private:
    int code_;
    QString path_;
    QString detail_;
};

// Runs write, which writes the file at path, with what fails as
// ImagingError: the imaging layer's own as thrown, the file system's
// (FileError) and a lack of memory as kImagWriteFailed, as a save has always
// reported them (log lines carry the code).
template <typename Write>
void asImageWrite(const QString& path, Write&& write)
{
    try {
        write();
    } catch (const ImagingError&) {
        throw;
    } catch (const FileError& e) {
        throw ImagingError(kImagWriteFailed, e.description());
    } catch (const std::bad_alloc&) {
        throw ImagingError(kImagWriteFailed, path + QStringLiteral(": not enough memory"));
    }
}

} // namespace billscan
