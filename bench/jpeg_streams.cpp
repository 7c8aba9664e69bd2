// Writes the JPEG pages of a batch's bills as whole JPEG files (each page's
// stream with its file's shared tables merged in), for timing what a plain
// entropy decode and re-encode of the same streams costs (jpegtran).
//
// usage: jpeg_streams BATCH_FOLDER OUT_FOLDER   (prints how many it wrote)

#include "BillReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace billscan;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: jpeg_streams BATCH_FOLDER OUT_FOLDER\n");
        return 2;
    }
    const QDir batch(QString::fromLocal8Bit(argv[1]));
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    int written = 0;
    for (const QString& name : batch.entryList({QStringLiteral("*.tif")}, QDir::Files, QDir::Name)) {
        BillReader reader(batch.filePath(name));
        for (int page = 1; page <= reader.pageCount(); ++page) {
            reader.seek(page);
            const std::optional<StoredPage> stored = reader.stored();
            if (!stored || stored->coding != StoredPage::Coding::Jpeg)
                continue;
            QFile file(QStringLiteral("%1/%2.jpg").arg(out).arg(written, 6, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly) || file.write(stored->data) != stored->data.size())
                return 1;
            ++written;
        }
    }
    std::printf("%d\n", written);
    return 0;
}
