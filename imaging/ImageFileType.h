#pragma once

#include <QByteArrayView>
#include <QString>

namespace billscan {

enum class ImageFileType { Tiff, Jpeg, Png, Bmp, Unknown };

// Bill files are named by batch rules (".fs", ".tif", ...) rather than by what
// they hold, so the decoder is always chosen from the first bytes.
ImageFileType imageFileTypeFromHeader(QByteArrayView head);

// Opens path and sniffs its first bytes. Throws ImagingError: kImagFileNotFound
// when the file cannot be opened, kImagCorrupt when it is empty,
// kImagUnknownFormat when it is none of the types above.
ImageFileType sniffImageFile(const QString& path);

} // namespace billscan
