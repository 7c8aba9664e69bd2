#pragma once

// What the fuzz targets share: a folder of their own for the readers that
// take a path, and the input written there under the name a reader expects.
// Every target is one LLVMFuzzerTestOneInput over code that must neither
// crash nor trip a sanitizer on any bytes: what it throws is the reader
// refusing the input, which is fine.

#include "Globals.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace billscan::fuzz {

// Lives as long as the process; the program folder points here too, so that
// nothing a reader may log or look up leaves it. In memory where there is a
// memory file system: the stores flush what they write, and a flush to a
// disk for every input would cost more than the reading.
inline const QString& scratchFolder()
{
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                                     : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/billscan-fuzz-XXXXXX"));
    static const QString path = [] {
        if (!dir.isValid())
            std::abort();
        InitProgramFolder(dir.path());
        return dir.path();
    }();
    return path;
}

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Writes bytes to path, replacing what was there.
inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

// The input as a file named `name` in the scratch folder; its path.
inline QString writeInput(const QString& name, const uint8_t* data, size_t size)
{
    const QString path = scratchFolder() + u'/' + name;
    writeBytes(path, bytesOf(data, size));
    return path;
}

// A content key (SHA-256 hex) for the kept-file stores.
inline const QString kFuzzKey = QString(64, u'a');

} // namespace billscan::fuzz
