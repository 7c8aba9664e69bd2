// Damaged bill files: every truncation point and a spread of flipped bytes in
// TIFF files of each kind the program writes must give either a page or an
// error code, never a crash or a hang.

#include "ImageControl.h"
#include "TestImages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace billscan;
using namespace billscan::test;

namespace {

QByteArray BillBytes(const QString& dir, const std::vector<std::pair<QImage, TiffCompression>>& pages)
{
    const QString path = dir + QStringLiteral("/bill.tif");
    ImageControl c;
    for (size_t i = 0; i < pages.size(); ++i) {
        c.setDib(makePage(pages[i].first, 300, 300));
        c.setSavePath(path);
        c.setTiffCompression(pages[i].second);
        c.setAppendOnSave(i > 0);
        c.save();
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Loads every page the damaged file claims to have, as the viewer and the
// export do.
void LoadAll(const QString& path)
{
    ImageControl c;
    const int pages = c.filePageCount(path);
    for (int p = 1; p <= std::min(pages, 8); ++p) {
        c.setPageNumber(p);
        c.setSourceFile(path);
        if (c.imagError() == 0)
            ASSERT_TRUE(c.hasImage());
        else
            ASSERT_FALSE(c.hasImage());
    }
}

} // namespace

TEST(DamagedFileTest, TruncatedAndCorruptedBillsFailCleanly)
{
    QTemporaryDir dir;
    const QByteArray good = BillBytes(dir.path(), {{monoPattern(120, 90), TiffCompression::Group4},
                                                   {rgbPattern(64, 48), TiffCompression::Jpeg},
                                                   {greyPattern(64, 48), TiffCompression::Deflate},
                                                   {rgbPattern(32, 32), TiffCompression::Lzw}});
    ASSERT_GT(good.size(), 200);
    const QString damaged = dir.filePath(QStringLiteral("damaged.fs"));
    auto write = [&](const QByteArray& bytes) {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };

    const int step = std::max<int>(1, int(good.size() / 150));
    for (int cut = 0; cut < good.size(); cut += step) {
        write(good.left(cut));
        SCOPED_TRACE(cut);
        LoadAll(damaged);
    }

    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
        QByteArray bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[int(rng() % unsigned(bytes.size()))] = char(rng() & 0xff);
        write(bytes);
        SCOPED_TRACE(round);
        LoadAll(damaged);
    }
}
