// Kills the command-line export at random moments, over and over, and checks
// after every kill what a power cut or a crash must never break: each bill is
// either still in the batch, unchanged, or complete in the export folder, and
// no file under a final name is partial.

#include "ImageControl.h"
#include "TiffReader.h"
#include "TestFolder.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <map>
#include <random>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace billscan::test {

namespace {

PagePtr Page(int kind, int seed)
{
    auto page = std::make_shared<billscan::Page>();
    page->xdpi = page->ydpi = 200;
    const QImage::Format format = kind == 0 ? QImage::Format_Mono
        : kind == 1                         ? QImage::Format_Grayscale8
                                            : QImage::Format_RGB888;
    QImage image(600, 800, format);
    if (kind == 0)
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = (y * seed) % 13; x < image.width(); x += 11)
            image.setPixel(x, y, kind == 0 ? 1u : qRgb(x % 256, y % 256, seed % 256));
    page->image = image;
    return page;
}

// The page count of a PDF this program wrote: the /Count of its last page
// tree, provided the file ends as a complete PDF does.
int PdfPages(const QByteArray& pdf)
{
    if (!pdf.startsWith("%PDF-") || !pdf.endsWith("%%EOF\n"))
        return -1;
    static const QRegularExpression count(QStringLiteral("/Count (\\d+)"));
    int pages = -1;
    auto it = count.globalMatch(QString::fromLatin1(pdf));
    while (it.hasNext())
        pages = it.next().captured(1).toInt();
    return pages;
}

} // namespace

class KillTest : public ProgramFolderTest {};

TEST_F(KillTest, KilledExportsLoseNoBill)
{
    QDir().mkpath(path("Batchs"));
    std::map<QString, std::pair<QByteArray, int>> bills;   // name -> bytes, pages
    for (int b = 0; b < 24; ++b) {
        const QString name = QStringLiteral("%1").arg(5000 + b);
        const QString file = path("Batchs/") + name + QStringLiteral(".tif");
        const int pages = 1 + b % 3;
        ImageControl c;
        for (int p = 0; p < pages; ++p) {
            c.setDib(Page((b + p) % 3, b * 7 + p));
            c.setSavePath(file);
            c.setTiffCompression(p == 0 ? TiffCompression::Jpeg : TiffCompression::Deflate);
            c.setAppendOnSave(p > 0);
            c.save();
            ASSERT_EQ(c.imagError(), 0);
        }
        bills[name] = {readFile(file), pages};
    }

    const auto check = [&](bool finished) {
        for (const auto& [name, original] : bills) {
            const QString source = path("Batchs/") + name + QStringLiteral(".tif");
            const QString target = path("out/") + name + QStringLiteral(".pdf");
            if (QFileInfo::exists(source)) {
                EXPECT_EQ(readFile(source), original.first) << name.toStdString() << " changed in the batch";
            } else {
                EXPECT_EQ(PdfPages(readFile(target)), original.second) << name.toStdString() << " lost";
            }
            if (QFileInfo::exists(target)) {
                EXPECT_EQ(PdfPages(readFile(target)), original.second) << name.toStdString() << " partial";
            }
            if (finished) {
                EXPECT_FALSE(QFileInfo::exists(source));
            }
        }
    };

    std::mt19937 rng(2024);
    const QStringList args = {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"), QStringLiteral("--to"),
                              path("out"), QStringLiteral("--format"), QStringLiteral("pdf")};
    for (int round = 0; round < 30; ++round) {
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(5000 + rng() % 120000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        SCOPED_TRACE(round);
        check(false);
        if (HasFailure())
            return;
    }

    QProcess p;
    p.start(QStringLiteral(BILLSCAN_CLI), args);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    check(true);
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden).size(), int(bills.size()))
        << "temporary files of the killed runs are gone";
}

// Kills the command-line turn of a bill's colour page at random moments: the
// bill must be, after every kill, either as it was or complete with the page
// turned, its other pages as they were.
TEST_F(KillTest, KilledTurnsLeaveTheBillWhole)
{
    QDir().mkpath(path("Batchs"));
    const QString bill = path("Batchs/A1.tif");
    {
        // A 300 dpi A4 colour page: a right turn stores it as pixels, which
        // takes long enough to be caught in the middle.
        auto colour = std::make_shared<billscan::Page>();
        colour->xdpi = colour->ydpi = 300;
        colour->image = QImage(2480, 3508, QImage::Format_RGB888);
        std::mt19937 noise(5);
        for (int y = 0; y < colour->image.height(); ++y) {
            uchar* row = colour->image.scanLine(y);
            for (int x = 0; x < colour->image.width() * 3; ++x)
                row[x] = uchar(200 + int(noise() % 40) - (x / 3 + y) % 97);
        }
        ImageControl c;
        c.setSavePath(bill);
        const PagePtr pages[] = {Page(0, 1), colour, Page(0, 2)};
        for (int p = 0; p < 3; ++p) {
            c.setDib(pages[p]);
            c.setTiffCompression(p == 1 ? TiffCompression::Jpeg : TiffCompression::Group4);
            c.setAppendOnSave(p > 0);
            c.save();
            ASSERT_EQ(c.imagError(), 0);
        }
    }
    const QByteArray first = readStoredTiffPage(bill, 1)->data, third = readStoredTiffPage(bill, 3)->data;
    const auto sizeOf = [&](int page) {
        ImageControl c;
        c.setPageNumber(page);
        c.setSourceFile(bill);
        return QSize(c.imageWidth(), c.imageHeight());
    };

    std::mt19937 rng(99);
    const QStringList args = {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("rotate"), QStringLiteral("A1"),
                              QStringLiteral("2"), QStringLiteral("right")};
    QByteArray before = readFile(bill);
    QSize turned = sizeOf(2).transposed();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), args);
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(5000 + rng() % 1200000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        const QByteArray now = readFile(bill);
        if (now != before) {
            ASSERT_EQ(tiffPageCount(bill), 3);
            ASSERT_EQ(sizeOf(2), turned) << "changed, but not to the page turned";
            before = now;
            turned = turned.transposed();
        }
        ASSERT_EQ(readStoredTiffPage(bill, 1)->data, first);
        ASSERT_EQ(readStoredTiffPage(bill, 3)->data, third);
    }

    QProcess p;
    p.start(QStringLiteral(BILLSCAN_CLI), args);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(sizeOf(2), turned);
    EXPECT_EQ(QDir(path("Batchs")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("A1.tif")})
        << "temporary files of the killed turns are gone";
}

// Kills renumbers at random moments: the bill is, after every kill, under
// exactly one of its two numbers, whole (a copy and a delete left it under
// both); and the batch's lock of a killed command does not keep the next one
// out.
TEST_F(KillTest, KilledRenumbersLeaveOneBill)
{
    QDir().mkpath(path("Batchs"));
    {
        ImageControl c;
        c.setSavePath(path("Batchs/A1.tif"));
        c.setDib(Page(0, 3));
        c.setTiffCompression(TiffCompression::Group4);
        c.save();
        ASSERT_EQ(c.imagError(), 0);
    }
    const QByteArray bill = readFile(path("Batchs/A1.tif"));
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const bool atOne = QFileInfo::exists(path("Batchs/A1.tif"));
        QProcess p;
        p.start(QStringLiteral(BILLSCAN_CLI), {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("renumber"),
                                               atOne ? QStringLiteral("A1") : QStringLiteral("A2"),
                                               atOne ? QStringLiteral("A2") : QStringLiteral("A1")});
        ASSERT_TRUE(p.waitForStarted());
        ::usleep(useconds_t(rng() % 60000));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
        const QStringList bills = QDir(path("Batchs")).entryList({QStringLiteral("*.tif")}, QDir::Files);
        ASSERT_EQ(bills.size(), 1) << bills.join(u' ').toStdString();
        ASSERT_EQ(readFile(path("Batchs/") + bills[0]), bill);
    }
    QProcess p;
    const bool atOne = QFileInfo::exists(path("Batchs/A1.tif"));
    p.start(QStringLiteral(BILLSCAN_CLI), {QStringLiteral("--folder"), tmp_.path(), QStringLiteral("renumber"),
                                           atOne ? QStringLiteral("A1") : QStringLiteral("A2"), QStringLiteral("B9")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(path("Batchs/B9.tif")), bill);
}

} // namespace billscan::test
