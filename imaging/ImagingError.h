#pragma once

#include <stdexcept>
#include <string>

namespace billscan {

// Codes left in ImagError(); 0 means the last operation succeeded.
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

// Raised by the operations of an image control that fail outright (a save that
// cannot write its file, processing with nothing held). The control's
// ImagError() is set before the exception leaves, so callers can log both.
// The codecs raise it too, so that one code travels from the failing libtiff
// or libjpeg call up to the control.
class ImagingError : public std::runtime_error {
public:
    ImagingError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

} // namespace billscan
