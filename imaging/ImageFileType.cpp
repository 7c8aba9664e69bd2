/*
 * Picks an image's type from its leading bytes, and for a path first opens the file and turns each
 * reason for refusal into its own ImagingError code.
 */
#include "ImageFileType.h"

#include "ImagingError.h"

#include <QFile>
#include <QFileInfo>

namespace billscan {

ImageFileType imageFileTypeFromHeader(QByteArrayView head)
{
    // A view made from a literal ends at its first zero byte, so the MM marks need an explicit
    // length of 4; without it only "MM" would be compared.
    const auto starts = [&](QByteArrayView magic) { return head.startsWith(magic); };
    // Classic TIFF (42) and BigTIFF (43), both byte orders.
    if (starts("II*\0") || starts(QByteArrayView("MM\0*", 4)) || starts("II+\0")
        || starts(QByteArrayView("MM\0+", 4)))
        return ImageFileType::Tiff;
    if (starts("\xFF\xD8\xFF"))
        return ImageFileType::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n"))
        return ImageFileType::Png;
    // Two letters are a weak mark, so a 17-byte file starting with BM stays Unknown.
    if (starts("BM") && head.size() >= 18)
        return ImageFileType::Bmp;
    return ImageFileType::Unknown;
}

ImageFileType sniffImageFile(const QString& path)
{
    const QFileInfo info(path);
    QFile file(path);
    // The open is tried last, so errorString() is used only when an open has failed.
    if (!info.exists() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        const QString reason = !info.exists() ? QStringLiteral("no such file")
            : !info.isFile()                  ? QStringLiteral("not a file")
                                              : file.errorString();
        throw ImagingError(kImagFileNotFound, path, QStringLiteral("cannot open: %1").arg(reason));
    }
    const QByteArray head = file.read(32);
    if (head.isEmpty())
        throw ImagingError(kImagCorrupt, path, QStringLiteral("the file is empty"));
    const ImageFileType type = imageFileTypeFromHeader(head);
    if (type == ImageFileType::Unknown)
        throw ImagingError(kImagUnknownFormat, path, QStringLiteral("not a TIFF, JPEG, PNG or BMP image"));
    return type;
}

} // namespace billscan
