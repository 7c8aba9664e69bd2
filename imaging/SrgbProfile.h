#pragma once

#include <QByteArray>

namespace billscan {

// The sRGB ICC profile of Debian's icc-profiles-free, built into the program
// (imaging/CMakeLists.txt): the output intent of archive-grade PDFs. The
// bytes are static; the array does not copy them.
QByteArray srgbProfile();

} // namespace billscan
