/*
 * Backs a QIODevice with a raw file descriptor, through two sets of platform wrappers with the
 * same signatures, so the class code is shared. open() stores the descriptor, which reads, writes
 * and seeks use until close() or the destructor releases it; -1 means closed. When opening,
 * reading, writing, seeking or closing fails, the errno text goes into errorString().
 */
#include "SystemFile.h"

#include "Failure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace billscan {

namespace {

#ifdef _WIN32
int openFile(const QString& path, int flags)
{
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
qint64 readFile(int fd, char* data, qint64 n) { return ::_read(fd, data, unsigned(std::min<qint64>(n, 1 << 30))); }
// The count is capped at 1 GiB because _write returns an int; a 3 GiB write takes at least three
// passes of writeData's loop.
qint64 writeFile(int fd, const char* data, qint64 n) { return ::_write(fd, data, unsigned(std::min<qint64>(n, 1 << 30))); }
qint64 seekFile(int fd, qint64 pos) { return ::_lseeki64(fd, pos, SEEK_SET); }
int closeFile(int fd) { return ::_close(fd); }
qint64 fileSize(int fd)
{
    struct _stat64 st {};
    return ::_fstat64(fd, &st) == 0 ? qint64(st.st_size) : -1;
}
#else
int openFile(const QString& path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
}
qint64 readFile(int fd, char* data, qint64 n) { return ::read(fd, data, size_t(n)); }
qint64 writeFile(int fd, const char* data, qint64 n) { return ::write(fd, data, size_t(n)); }
qint64 seekFile(int fd, qint64 pos) { return ::lseek(fd, off_t(pos), SEEK_SET); }
int closeFile(int fd) { return ::close(fd); }
qint64 fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}
#endif

} // namespace

SystemFile::SystemFile(const QString& path) : path_(path) {}

SystemFile::~SystemFile()
{
    if (fd_ >= 0)
        closeFile(fd_);
}

void SystemFile::failed(int code)
{
    setErrorString(SystemErrorText(code));
}

bool SystemFile::open(OpenMode mode)
{
    if (fd_ >= 0)
        return false;
    int flags = 0;
    // ReadWrite holds both bits, so it is tested first: the WriteOnly branch would match it too
    // and truncate the file.
    if ((mode & ReadWrite) == ReadWrite)
        flags = O_RDWR | O_CREAT;
    else if (mode & WriteOnly)
        flags = O_WRONLY | O_CREAT | ((mode & Append) ? O_APPEND : O_TRUNC);
    else
        flags = O_RDONLY;
    if (mode & Truncate)
        flags |= O_TRUNC;
    fd_ = openFile(path_, flags);
    if (fd_ < 0) {
        failed(errno);
        return false;
    }
    return QIODevice::open(mode | Unbuffered);
}

void SystemFile::close()
{
    if (fd_ < 0)
        return;
    // The base close resets the error string, so it runs before closeFile, whose failure text
    // would otherwise be lost.
    QIODevice::close();
    if (closeFile(fd_) != 0)
        failed(errno);
    fd_ = -1;
}

qint64 SystemFile::size() const
{
    return fd_ >= 0 ? fileSize(fd_) : 0;
}

bool SystemFile::seek(qint64 pos)
{
    if (fd_ < 0 || !QIODevice::seek(pos))
        return false;
    if (seekFile(fd_, pos) < 0) {
        failed(errno);
        return false;
    }
    return true;
}

qint64 SystemFile::readData(char* data, qint64 maxSize)
{
    for (;;) {
        const qint64 n = readFile(fd_, data, maxSize);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            failed(errno);
            return -1;
        }
    }
}

qint64 SystemFile::writeData(const char* data, qint64 size)
{
    qint64 done = 0;
    // One call may take only part: of 10 bytes it may accept 6, and the next pass sends the other
    // 4. An error returns -1 even when earlier bytes were written.
    while (done < size) {
        const qint64 n = writeFile(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, so it is reported as a full disk.
            failed(n < 0 ? errno : ENOSPC);
            return -1;
        }
        done += n;
    }
    return done;
}

} // namespace billscan
