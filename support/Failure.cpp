/*
 * Turns exceptions and system error numbers into text or a Failure. The program's own type is
 * tested for first, because its what() is UTF-8 and decoding that as the local narrow encoding
 * could garble it.
 */
#include "Failure.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace billscan {

QString Describe(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const Failure*>(&e))
        return f->description();
    return QString::fromLocal8Bit(e.what());
}

QString DescribeForLog(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const Failure*>(&e))
        return f->logText();
    return Describe(e);
}

// Copying the Failure keeps its operation, path, detail and code, which rebuilding it from the
// description would lose.
Failure AsFailure(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const Failure*>(&e))
        return *f;
    return Failure(Describe(e));
}

QString SystemErrorText(int code)
{
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    // No arguments are passed, so inserts must be ignored. The system allocates the buffer, hence
    // LocalFree below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(buffer);
    return text;
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

} // namespace billscan
