/*
 * Carries a page's pixels between processes in an anonymous memory file. The sending half copies
 * the rows in, seals the file and fills the header; the receiving half checks header, seals and
 * size, then wraps a mapping of the file in a QImage. From then on the image owns the mapping and
 * releases it through a cleanup callback.
 */
#include "PageTransfer.h"

#include "ScanSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace billscan {

namespace {

void UnmapPage(void* info)
{
    const auto* mapping = static_cast<std::pair<void*, size_t>*>(info);
    ::munmap(mapping->first, mapping->second);
    delete mapping;
}

} // namespace

// The caller owns the returned descriptor and has to close it; when a step after its creation
// fails, it is closed here before the throw.
int SealedPageFile(const Page& page, PageHeader& header)
{
    const QImage& image = page.image;
    const size_t size = size_t(image.bytesPerLine()) * size_t(image.height());
    const int fd = memfd_create("billscan-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        throw Failure(QStringLiteral("无法为页面分配内存：%1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const auto fail = [fd](const char* what) {
        // Read before close(), which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return Failure(QStringLiteral("无法为页面分配内存（%1）：%2").arg(QLatin1String(what), reason));
    };
    if (::ftruncate(fd, off_t(size)) != 0)
        throw fail("ftruncate");
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        throw fail("mmap");
    std::memcpy(map, image.constBits(), size);
    ::munmap(map, size);
    // The kernel refuses F_SEAL_WRITE while a shared writable mapping exists, so the munmap has to
    // come first.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw fail("seal");
    header.format = qint32(image.format());
    header.width = image.width();
    header.height = image.height();
    header.bytesPerLine = image.bytesPerLine();
    header.xdpi = page.xdpi;
    header.ydpi = page.ydpi;
    return fd;
}

// fd stays the caller's to close, whatever is returned; the mapping outlives the descriptor.
PagePtr MappedPage(const PageHeader& h, int fd)
{
    // Compared as a number: a value of no format is no QImage::Format either.
    if (h.format != int(QImage::Format_Mono) && h.format != int(QImage::Format_Grayscale8)
        && h.format != int(QImage::Format_RGB888))
        return nullptr;
    const QImage::Format format = QImage::Format(h.format);
    if (h.width <= 0 || h.height <= 0 || h.width > 1000000 || h.height > 1000000)
        return nullptr;
    // Qt works out the stride from a one-row image: 100 bilevel pixels take 13 bytes, padded to
    // 16.
    if (h.bytesPerLine != QImage(h.width, 1, format).bytesPerLine())
        return nullptr;
    // Sealed so that it can neither shrink under the mapping nor change.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    const int needed = F_SEAL_SHRINK | F_SEAL_WRITE;
    struct stat st {};
    const size_t size = size_t(h.bytesPerLine) * size_t(h.height);
    // Reading a mapping past the end of a shorter file would raise SIGBUS. A longer file does no
    // harm, so F_SEAL_GROW is not required.
    if (seals < 0 || (seals & needed) != needed || ::fstat(fd, &st) != 0 || size_t(st.st_size) < size)
        return nullptr;
    // Private: the page's pixels may be written (a copy on write), never the file.
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    QImage image(static_cast<uchar*>(map), h.width, h.height, qsizetype(h.bytesPerLine), format, UnmapPage,
                 new std::pair<void*, size_t>(map, size));
    if (format == QImage::Format_Mono)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    auto page = std::make_shared<Page>();
    page->image = std::move(image);
    // A missing ydpi follows xdpi: 300 and 0 give 300 for both, 0 and 0 the default for both.
    page->xdpi = h.xdpi > 0 ? h.xdpi : kDefaultDpi;
    page->ydpi = h.ydpi > 0 ? h.ydpi : page->xdpi;
    return page;
}

} // namespace billscan
