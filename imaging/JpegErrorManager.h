#pragma once

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <csetjmp>
#include <jpeglib.h>

namespace billscan {

// libjpeg reports fatal errors by calling error_exit, which must not return.
// It jumps back to the setjmp in the function that drives libjpeg; that
// function keeps every C++ object it owns outside the jump's reach (declared
// before setjmp) and turns the jump into an ImagingError. Messages are kept
// for the error description instead of going to stderr.
struct JpegErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false; // data ended before the image did

    // Installs this manager into a libjpeg object's err field.
    jpeg_error_mgr* install();
};

} // namespace billscan
