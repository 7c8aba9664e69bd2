#pragma once

#include "TiffHandle.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>

namespace billscan {

// A page's content key: SHA-256, in hex, of the page's stored bytes and of
// the directory entries that change how those bytes look (size, depth,
// coding, colour model, orientation, resolution, tables). Computed without
// decoding a pixel. A page turned or rescanned has other bytes and so
// another key; a bill renamed keeps its pages' keys. What is read off a page
// (its text) can be kept under this key.

// The current directory of an open TIFF. Throws ImagingError(kImagCorrupt)
// when its data cannot be read.
QString tiffPageKey(const TiffHandle& tiff, const QString& path);
// A file that holds one page (JPEG, PNG, BMP): its whole content.
QString filePageKey(const QString& path);

// SHA-256 of the parts one after the other, raw (32 bytes), hashed as the
// keys are: for seals on what is kept under a key.
QByteArray sha256Of(std::initializer_list<QByteArrayView> parts);

} // namespace billscan
