#include "ExportBills.h"
#include "ExportFixtures.h"
#include "PageWriters.h"
#include "WriteLog.h"

#include <QRegularExpression>

#include <tiffio.h>

namespace billscan::test {

class ExportTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        QDir().mkpath(gBatchFolder);
    }
    QString bill(const QString& number) const { return gBatchFolder + u'/' + number + QStringLiteral(".tif"); }
    ExportResult run(const std::vector<QString>& rows, OutputType type, const QString& folder, bool twoPages = false)
    {
        ExportOptions o;
        o.folderText = folder;
        o.outputType = [type] { return type; };
        o.twoPagesPerBill = [twoPages] { return twoPages; };
        o.mediumCompression = [] { return false; };
        o.written = [this](const QString& f) { written.push_back(f); };
        return ExportBills(rows, gBatchFolder, o, pageCount, control);
    }
    std::vector<QString> written;
    ImageControl pageCount, control;
    RecordingPrompter prompter;
};

TEST_F(ExportTest, PdfExportInReverseRowOrderRemovesExportedBills)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Bilevel, 2480, 3508), MakePage(Kind::Colour, 620, 877, 75)});
    WriteBillFile(bill("B"), {MakePage(Kind::Grey, 200, 300)});
    writeFile(gBatchFolder + QStringLiteral("/u.fs"), "unrecognised stays");
    const QString out = path("exports/2024/12");   // missing, with parents, no trailing separator
    const ExportResult r = run({QStringLiteral("A"), QStringLiteral("B")}, OutputType::Pdf, QStringLiteral("  ") + out + u' ');
    EXPECT_EQ(r.status, ExportStatus::Completed);
    EXPECT_EQ(written, (std::vector<QString>{out + QStringLiteral("/B.pdf"), out + QStringLiteral("/A.pdf")}));
    EXPECT_FALSE(QFileInfo::exists(bill("A")));
    EXPECT_FALSE(QFileInfo::exists(bill("B")));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/u.fs")));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("导出单据完成！"));
    EXPECT_EQ(prompter.messages[0].title, QStringLiteral("提醒"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).isEmpty());

    const QString a = out + QStringLiteral("/A.pdf");
    if (HaveTool("qpdf")) {
        int rc = -1;
        const QString check = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), a}, &rc);
        EXPECT_EQ(rc, 0) << check.toStdString();
    }
    if (HaveTool("pdfimages")) {
        const QString list = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), a});
        const QStringList lines = list.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 4) << list.toStdString();
        EXPECT_TRUE(lines[2].contains(QStringLiteral("ccitt"))) << list.toStdString();
        EXPECT_TRUE(lines[3].contains(QStringLiteral("jpeg"))) << list.toStdString();
    }
    if (HaveTool("pdfinfo")) {
        const QString info = RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                                 QStringLiteral("-l"), QStringLiteral("2"), a});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\n")))) << info.toStdString();
        // 2480 x 3508 at 300 dpi, and 620 x 877 at 75 dpi: both A4.
        EXPECT_EQ(info.count(QStringLiteral("595.2 x 841.92 pts")), 2) << info.toStdString();
    }
}

TEST_F(ExportTest, TifExportIsByteIdenticalAndJpgOnePerBill)
{
    WriteBillFile(bill("T"), {MakePage(Kind::Bilevel, 64, 64), MakePage(Kind::Grey, 64, 64), MakePage(Kind::Colour, 64, 64)});
    const QByteArray original = readFile(bill("T"));
    ASSERT_EQ(run({QStringLiteral("T")}, OutputType::Tif, path("tif/")).status, ExportStatus::Completed);
    EXPECT_EQ(readFile(path("tif/T.tif")), original);

    WriteBillFile(bill("J1"), {MakePage(Kind::Colour, 100, 80)});
    WriteBillFile(bill("J2"), {MakePage(Kind::Grey, 100, 80)});
    ASSERT_EQ(run({QStringLiteral("J1"), QStringLiteral("J2")}, OutputType::Jpg, path("jpg")).status,
              ExportStatus::Completed);
    EXPECT_EQ(QDir(path("jpg")).entryList(QDir::Files), (QStringList{QStringLiteral("J1.jpg"), QStringLiteral("J2.jpg")}));
}

TEST_F(ExportTest, RefusalsAndEmptyFolder)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Colour, 64, 64)});
    EXPECT_EQ(run({QStringLiteral("A")}, OutputType::Jpg, path("out"), true).status, ExportStatus::JpgRefused);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text,
              QStringLiteral("当前单据为【2页-正反面】，因此不能导出JPG，请选择导出PDF或TIF格式！"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
    EXPECT_TRUE(QFileInfo::exists(bill("A")));
    EXPECT_TRUE(QDir(path("out")).entryList(QDir::Files).isEmpty());

    prompter.messages.clear();
    EXPECT_EQ(run({QStringLiteral("A")}, OutputType::Pdf, QStringLiteral("   ")).status, ExportStatus::NoFolder);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("请选择单据导出的路径！"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Critical);

    prompter.messages.clear();
    EXPECT_EQ(run({}, OutputType::Jpg, path("out"), true).status, ExportStatus::Completed) << "rule never reached";
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("导出单据完成！"));
}

namespace {
// Spoils the start of the JPEG data of one page, so that page cannot be read.
void CorruptPage(const QString& file, int pageIndex)
{
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    ASSERT_TRUE(t);
    ASSERT_TRUE(TIFFSetDirectory(t, tdir_t(pageIndex)));
    uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
    const uint64_t at = offsets[0];
    TIFFClose(t);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(qint64(at));
    f.write(QByteArray(64, '\0'));
}
} // namespace

TEST_F(ExportTest, FailingPageLeavesNoPdfAndKeepsEarlierFile)
{
    std::vector<PagePtr> pages;
    for (int i = 0; i < 5; ++i)
        pages.push_back(MakePage(Kind::Grey, 64, 64));
    WriteBillFile(bill("F"), pages);
    CorruptPage(bill("F"), 2);
    writeFile(path("out/F.pdf"), "earlier export");
    EXPECT_FALSE(SaveToPDF(pageCount, control, bill("F"), path("out/F.pdf")));
    EXPECT_EQ(readFile(path("out/F.pdf")), "earlier export");
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no partial file";
    QString log;
    for (const QString& f : QDir(path("Log")).entryList(QDir::Files))
        log += DecodeNarrow(readFile(path("Log/") + f));
    EXPECT_TRUE(log.contains(QStringLiteral("SaveToPDF-保存时出错。页码：3"))) << log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(bill("F")));
}

TEST_F(ExportTest, ThirdOfFiveFailingStopsThere)
{
    const QStringList names = {QStringLiteral("N1"), QStringLiteral("N2"), QStringLiteral("N3"), QStringLiteral("N4"),
                               QStringLiteral("N5")};
    for (const QString& n : names)
        WriteBillFile(bill(n), {MakePage(Kind::Grey, 64, 64)});
    CorruptPage(bill("N3"), 0);   // rows walk N5, N4, N3: the third handled
    const ExportResult r = run(std::vector<QString>(names.begin(), names.end()), OutputType::Pdf, path("out"));
    EXPECT_EQ(r.status, ExportStatus::BillFailed);
    EXPECT_EQ(r.failedBill, QStringLiteral("N3"));
    EXPECT_FALSE(r.rebuildLists());
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), (QStringList{QStringLiteral("N4.pdf"), QStringLiteral("N5.pdf")}));
    for (const char* left : {"N1", "N2", "N3"})
        EXPECT_TRUE(QFileInfo::exists(bill(QString::fromLatin1(left)))) << left;
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("导出单据【N3】出错,请检查后再重新导出！"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Critical);
}

} // namespace billscan::test
