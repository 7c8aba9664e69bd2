// Kills the command-line export at random moments, over and over, and checks
// after every kill what a power cut or a crash must never break: each bill is
// either still in the batch, unchanged, or complete in the export folder, and
// no file under a final name is partial.

#include "ImageControl.h"
#include "TestFolder.h"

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

} // namespace billscan::test
