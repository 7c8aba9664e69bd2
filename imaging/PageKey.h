#pragma once

#include "TiffHandle.h"

#include <QByteArray>
#include <QString>

namespace billscan {

// A page's content key: SHA-256, in hex, of the page's stored bytes and of
// the directory entries that change how those bytes look (size, depth,
// coding, colour model, orientation, resolution, tables). Computed without
// decoding a pixel. A page turned or rescanned has other bytes and so
// another key; a bill renamed keeps its pages' keys. What is read off a page
// (its text) can be kept under this key.

// A content key not hashed yet: what goes into it, held so that hashing it
// (a colour page's bytes take milliseconds) can be left to another thread
// than the one reading the pages in order. key() gives the same key as the
// functions below; empty for one made empty.
class PendingPageKey {
public:
    PendingPageKey() = default;
    // A key already hashed.
    explicit PendingPageKey(QString key);
    // A TIFF page stored in one strip: its directory facts and that strip.
    PendingPageKey(QByteArray head, QByteArray strip);

    QString key() const;

private:
    QString key_;
    QByteArray head_;
    QByteArray strip_;
};

// The current directory of an open TIFF. Throws ImagingError(kImagCorrupt)
// when its data cannot be read.
QString tiffPageKey(const TiffHandle& tiff, const QString& path);
// The same, given the page's one strip as already read (a stored page's,
// storedCurrentTiffPage): the strip is not read again. A page whose data is
// not that strip alone is read and hashed here, as above.
PendingPageKey tiffPageKey(const TiffHandle& tiff, const QString& path, const QByteArray& strip);
// A file that holds one page (JPEG, PNG, BMP): its whole content.
QString filePageKey(const QString& path);
// A bill file's content key: SHA-256, in hex, of all its bytes, unlike any
// page's key. Anything changed in the file (a page turned, added, rescanned)
// changes it; a bill renamed keeps it. Throws ImagingError when the file
// cannot be read.
QString billFileKey(const QString& path);

} // namespace billscan
