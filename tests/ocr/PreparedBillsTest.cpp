#include "BillWriter.h"
#include "TempFiles.h"
#include "OcrResults.h"
#include "PatternedPage.h"
#include "PageKey.h"
#include "PreparedBills.h"
#include "TestFolder.h"
#include "TiffRotate.h"
#include "TiffWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

namespace billscan::test {

namespace {

constexpr int kFactor = 40;   // the export's

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class PreparedBillsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    QString path(const QString& name) const { return tmp_.path() + u'/' + name; }
    // A bilevel page, a colour page as scanning stores it, and a grey page.
    QString bill(const QString& name, int seed = 0) const
    {
        const QString file = path(name);
        writeBill(file, {patterned(96, 64, QImage::Format_Mono, seed)});
        writeTiffPage(file, *patterned(96, 64, QImage::Format_RGB888, seed), TiffCompression::Jpeg, 90, true);
        writeTiffPage(file, *patterned(64, 48, QImage::Format_Grayscale8, seed), TiffCompression::Jpeg, 90, true);
        return file;
    }
    QStringList keptFiles() const { return QDir(kept.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir tmp_;
    const PreparedBills kept{tmp_.path()};
};

TEST_F(PreparedBillsTest, APreparedPdfIsTakenForItsBillAndGoesBackUnused)
{
    const QString a = bill(QStringLiteral("A.tif"));
    EXPECT_FALSE(kept.take(a, kFactor));
    EXPECT_EQ(PrepareBillPdf(a, kFactor), 3);
    EXPECT_EQ(keptFiles(), (QStringList{QStringLiteral("A.tif.pdf"), QStringLiteral("A.tif.seal")}));
    EXPECT_TRUE(kept.holds(QStringLiteral("A.tif"), billFileKey(a), kFactor));
    EXPECT_EQ(PrepareBillPdf(a, kFactor), 0) << "kept already";
    const QByteArray pdf = contentOf(kept.pdfPath(QStringLiteral("A.tif")));
    ASSERT_TRUE(pdf.startsWith("%PDF-"));

    {
        const std::unique_ptr<TakenFile> taken = kept.take(a, kFactor);
        ASSERT_TRUE(taken);
        EXPECT_FALSE(QFileInfo::exists(kept.pdfPath(QStringLiteral("A.tif")))) << "out of the store while taken";
        EXPECT_EQ(contentOf(taken->path()), pdf);
        EXPECT_FALSE(kept.take(a, kFactor)) << "taken once";
    }
    EXPECT_EQ(keptFiles(), (QStringList{QStringLiteral("A.tif.pdf"), QStringLiteral("A.tif.seal")}))
        << "back where it was, and nothing else left";

    // Handed on uncommitted, it goes back too; committed, it is the target.
    {
        const PendingFile unused(kept.take(a, kFactor), path(QStringLiteral("out.pdf")));
    }
    EXPECT_TRUE(kept.holds(QStringLiteral("A.tif"), billFileKey(a), kFactor));
    PendingFile move(kept.take(a, kFactor), path(QStringLiteral("out.pdf")));
    move.commit();
    EXPECT_EQ(contentOf(path(QStringLiteral("out.pdf"))), pdf);
    EXPECT_EQ(keptFiles(), QStringList{QStringLiteral("A.tif.seal")});
    EXPECT_FALSE(kept.take(a, kFactor));
}

TEST_F(PreparedBillsTest, ABillChangedOrRenumberedIsFollowed)
{
    const QString a = bill(QStringLiteral("A.tif"));
    const QString b = bill(QStringLiteral("B.tif"), 5);
    PrepareBillPdf(a, kFactor);
    PrepareBillPdf(b, kFactor);

    // Renumbered: the bill keeps its PDF under its new name.
    ASSERT_TRUE(QFile::rename(a, path(QStringLiteral("C.tif"))));
    kept.renumbered(QStringLiteral("A.tif"), QStringLiteral("C.tif"));
    EXPECT_TRUE(kept.take(path(QStringLiteral("C.tif")), kFactor));
    // Onto a number with something kept: that stays, the old one goes.
    kept.renumbered(QStringLiteral("C.tif"), QStringLiteral("B.tif"));
    EXPECT_FALSE(QFileInfo::exists(kept.pdfPath(QStringLiteral("C.tif"))));
    EXPECT_TRUE(kept.take(b, kFactor));

    // Turned: nothing stands for it until it is prepared again.
    const std::vector<QString> before = KeptPageKeys(b);
    rotateTiffPage(b, 2, 1);
    EXPECT_FALSE(kept.take(b, kFactor));
    ForgetReplacedPages(b, before);
    EXPECT_FALSE(QFileInfo::exists(kept.sealPath(QStringLiteral("B.tif"))));
    EXPECT_EQ(PrepareBillPdf(b, kFactor), 3);
    EXPECT_TRUE(kept.take(b, kFactor));

    // Stopped before its first page: nothing kept, nothing left over.
    const QString d = bill(QStringLiteral("D.tif"), 9);
    EXPECT_EQ(PrepareBillPdf(d, kFactor, [] { return true; }), 0);
    EXPECT_FALSE(kept.mayHold(QStringLiteral("D.tif")));
    for (const QString& name : keptFiles())
        EXPECT_FALSE(name.endsWith(QStringLiteral(".part"))) << name.toStdString();

    // The batch's last bill gone: the folder goes with what it held.
    ForgetBillPages(b, {});
    EXPECT_FALSE(kept.mayHold(QStringLiteral("B.tif")));
    ForgetAllPages(tmp_.path());
    EXPECT_FALSE(QFileInfo::exists(kept.folder()));
}

// A page turned while the bill is prepared and turned back before it is
// done leaves the bill file as it was, byte for byte: a PDF made meanwhile
// may hold the turned page all the same, and must not be kept for the bill.
// The bill is long enough to be read in more than one run; its last page is
// turned and back at every question whether to stop.
TEST_F(PreparedBillsTest, APageTurnedAndBackWhileItIsPreparedLeavesNothingKept)
{
    const QString a = path(QStringLiteral("A.tif"));
    std::vector<PagePtr> pages;
    for (int seed = 0; seed < 40; ++seed)
        pages.push_back(patterned(96, 64, QImage::Format_Mono, seed));
    writeBill(a, pages);
    const int last = int(pages.size());
    // Once turned and back, the file is written the same way each time.
    rotateTiffPage(a, last, 1);
    rotateTiffPage(a, last, 3);
    const QByteArray before = contentOf(a);
    {
        // Scanned a while before it is turned.
        QFile file(a);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
    }
    bool turned = false;
    const auto turn = [&] {
        rotateTiffPage(a, last, turned ? 3 : 1);
        turned = !turned;
    };
    PrepareBillPdf(a, kFactor, [&] {
        turn();
        return false;
    });
    if (turned)
        turn();
    ASSERT_EQ(contentOf(a), before) << "the fixture no longer shows the fault";
    EXPECT_FALSE(kept.take(a, kFactor));
    EXPECT_FALSE(kept.holds(QStringLiteral("A.tif"), billFileKey(a), kFactor));
}

// Whatever is found under a bill's names that is not what was kept for the
// bill as it is counts as nothing kept, is never taken, and is never read
// without end.
struct SpoiledBill {
    const char* what;
    // Spoils what is kept for bill A; B is another bill with its own kept.
    std::function<void(const PreparedBills& kept, const QString& a, const QString& b)> spoil;
};

void PrintTo(const SpoiledBill& c, std::ostream* os)
{
    *os << c.what;
}

class PreparedBillSpoiled : public PreparedBillsTest, public ::testing::WithParamInterface<SpoiledBill> {};

TEST_P(PreparedBillSpoiled, IsNotTaken)
{
    const QString a = bill(QStringLiteral("A.tif"));
    const QString b = bill(QStringLiteral("B.tif"), 3);
    PrepareBillPdf(a, kFactor);
    PrepareBillPdf(b, kFactor);
    GetParam().spoil(kept, a, b);
    EXPECT_FALSE(kept.take(a, kFactor));
    EXPECT_FALSE(kept.holds(QStringLiteral("A.tif"), billFileKey(a), kFactor));
    for (const QString& name : keptFiles())
        EXPECT_FALSE(name.endsWith(QStringLiteral(".part"))) << name.toStdString() << " left taken";
    EXPECT_TRUE(kept.take(b, kFactor)) << "another bill's is untouched";
}

namespace {

void Change(const QString& file, const std::function<void(QByteArray&)>& change)
{
    QByteArray bytes = contentOf(file);
    change(bytes);
    ASSERT_TRUE(QFile::remove(file));
    WriteFile(file, bytes);
}

QString PdfOf(const PreparedBills& kept, const QString& bill)
{
    return kept.pdfPath(QFileInfo(bill).fileName());
}

QString SealOf(const PreparedBills& kept, const QString& bill)
{
    return kept.sealPath(QFileInfo(bill).fileName());
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Files, PreparedBillSpoiled,
    ::testing::Values(
        SpoiledBill{"no seal", [](const PreparedBills& k, const QString& a, const QString&) {
                        ASSERT_TRUE(QFile::remove(SealOf(k, a)));
                    }},
        SpoiledBill{"the bill turned since", [](const PreparedBills&, const QString& a, const QString&) {
                        rotateTiffPage(a, 1, 1);
                    }},
        SpoiledBill{"the PDF cut short", [](const PreparedBills& k, const QString& a, const QString&) {
                        Change(PdfOf(k, a), [](QByteArray& b) { b.chop(b.size() / 3); });
                    }},
        SpoiledBill{"a byte of the PDF changed", [](const PreparedBills& k, const QString& a, const QString&) {
                        Change(PdfOf(k, a), [](QByteArray& b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10); });
                    }},
        SpoiledBill{"the PDF grown", [](const PreparedBills& k, const QString& a, const QString&) {
                        Change(PdfOf(k, a), [](QByteArray& b) { b += "\n%%EOF\n"; });
                    }},
        SpoiledBill{"another bill's PDF under its name",
                    [](const PreparedBills& k, const QString& a, const QString& b) {
                        ASSERT_TRUE(QFile::remove(PdfOf(k, a)));
                        ASSERT_TRUE(QFile::copy(PdfOf(k, b), PdfOf(k, a)));
                    }},
        SpoiledBill{"another bill's PDF and seal", [](const PreparedBills& k, const QString& a, const QString& b) {
                        ASSERT_TRUE(QFile::remove(PdfOf(k, a)) && QFile::remove(SealOf(k, a)));
                        ASSERT_TRUE(QFile::copy(PdfOf(k, b), PdfOf(k, a)) && QFile::copy(SealOf(k, b), SealOf(k, a)));
                    }},
        SpoiledBill{"made for other tables", [](const PreparedBills&, const QString& a, const QString&) {
                        ASSERT_EQ(PrepareBillPdf(a, 30), 3);
                    }},
        SpoiledBill{"a seal of another version", [](const PreparedBills& k, const QString& a, const QString&) {
                        Change(SealOf(k, a), [](QByteArray& b) { b.replace("bill 1\n", "bill 0\n"); });
                    }},
        SpoiledBill{"a garbled seal", [](const PreparedBills& k, const QString& a, const QString&) {
                        Change(SealOf(k, a), [](QByteArray& b) { b = b.left(30) + QByteArray(40, 'z'); });
                    }},
        SpoiledBill{"the PDF a link to a sound one elsewhere",
                    [](const PreparedBills& k, const QString& a, const QString&) {
                        const QString elsewhere = QFileInfo(a).absolutePath() + QStringLiteral("/elsewhere.pdf");
                        ASSERT_TRUE(QFile::rename(PdfOf(k, a), elsewhere));
                        ASSERT_TRUE(QFile::link(elsewhere, PdfOf(k, a)));
                    }},
        SpoiledBill{"the PDF a pipe", [](const PreparedBills& k, const QString& a, const QString&) {
                        ASSERT_TRUE(QFile::remove(PdfOf(k, a)));
                        ASSERT_EQ(::mkfifo(QFile::encodeName(PdfOf(k, a)).constData(), 0600), 0);
                    }},
        SpoiledBill{"the PDF a folder", [](const PreparedBills& k, const QString& a, const QString&) {
                        ASSERT_TRUE(QFile::remove(PdfOf(k, a)));
                        ASSERT_TRUE(QDir().mkdir(PdfOf(k, a)));
                    }}));

// On another disk the PDF cannot be renamed into place: it is copied through
// a temporary file there, then leaves the store.
TEST_F(PreparedBillsTest, APdfForAnotherDiskIsCopiedThere)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/billscan-XXXXXX"));
    struct stat here {}, there {};
    if (!other.isValid() || ::stat(QFile::encodeName(tmp_.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    const QString a = bill(QStringLiteral("A.tif"));
    PrepareBillPdf(a, kFactor);
    const QByteArray pdf = contentOf(kept.pdfPath(QStringLiteral("A.tif")));
    const QString target = other.path() + QStringLiteral("/A.pdf");
    PendingFile move(kept.take(a, kFactor), target);
    move.commit();
    EXPECT_EQ(contentOf(target), pdf);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("A.pdf")});
    EXPECT_EQ(keptFiles(), QStringList{QStringLiteral("A.tif.seal")});
}

} // namespace billscan::test
