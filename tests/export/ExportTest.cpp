#include "BillReader.h"
#include "ExportBills.h"
#include "ExportFixtures.h"
#include "OfdBillWriter.h"
#include "OfdRules.h"
#include "KeptPages.h"
#include "PageWriters.h"
#include "PdfWriter.h"
#include "PageKey.h"
#include "TiffRotate.h"
#include "WriteLog.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <QtEndian>

#include <tiffio.h>

#include <cerrno>
#include <map>

#include <sys/stat.h>

namespace billscan::test {

namespace {

// The bill an export ended at.
QString FailedBill(const ExportResult& r)
{
    return r.outcome ? QString() : QFileInfo(r.outcome.failure().path()).completeBaseName();
}

} // namespace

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
        o.cancelled = cancel;
        o.searchable = searchable;
        return ExportBills(rows, gBatchFolder, o);
    }
    QString log() const
    {
        QString text;
        for (const QString& f : QDir(path("Log")).entryList(QDir::Files))
            text += DecodeNarrow(readFile(path("Log/") + f));
        return text;
    }
    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    std::function<bool()> cancel;
    bool searchable = false;
    std::vector<QString> written;
    RecordingPrompter prompter;
};

TEST_F(ExportTest, PdfExportInReverseRowOrderRemovesExportedBills)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Bilevel, 2480, 3508), MakePage(Kind::Colour, 620, 877, 75)});
    WriteBillFile(bill("B"), {MakePage(Kind::Grey, 200, 300)});
    writeFile(gBatchFolder + QStringLiteral("/u.fs"), "unrecognised stays");
    const QString out = path("exports/2024/12");   // missing, with parents, no trailing separator
    const ExportResult r = run({QStringLiteral("A"), QStringLiteral("B")}, OutputType::Pdf, QStringLiteral("  ") + out + u' ');
    EXPECT_TRUE(r.completed());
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
    ASSERT_TRUE(run({QStringLiteral("T")}, OutputType::Tif, path("tif/")).completed());
    EXPECT_EQ(readFile(path("tif/T.tif")), original);

    WriteBillFile(bill("J1"), {MakePage(Kind::Colour, 100, 80)});
    WriteBillFile(bill("J2"), {MakePage(Kind::Grey, 100, 80)});
    ASSERT_TRUE(run({QStringLiteral("J1"), QStringLiteral("J2")}, OutputType::Jpg, path("jpg")).completed());
    EXPECT_EQ(QDir(path("jpg")).entryList(QDir::Files), (QStringList{QStringLiteral("J1.jpg"), QStringLiteral("J2.jpg")}));
}

TEST_F(ExportTest, RefusalsAndEmptyFolder)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Colour, 64, 64)});
    EXPECT_EQ(run({QStringLiteral("A")}, OutputType::Jpg, path("out"), true).outcome.failure().operation(), kExportJpgStep);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text,
              QStringLiteral("当前单据为【2页-正反面】，因此不能导出JPG，请选择导出PDF或TIF格式！"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
    EXPECT_TRUE(QFileInfo::exists(bill("A")));
    EXPECT_TRUE(QDir(path("out")).entryList(QDir::Files).isEmpty());

    prompter.messages.clear();
    EXPECT_EQ(run({QStringLiteral("A")}, OutputType::Pdf, QStringLiteral("   ")).outcome.failure().operation(), kExportFolderStep);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("请选择单据导出的路径！"));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Critical);

    prompter.messages.clear();
    EXPECT_TRUE(run({}, OutputType::Jpg, path("out"), true).completed()) << "rule never reached";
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
    // The offsets array belongs to the open TIFF handle, so the value is copied out before the
    // handle is closed.
    const uint64_t at = offsets[0];
    TIFFClose(t);
    QFile f(file);
    // ReadWrite keeps the content of the file. Opening with WriteOnly alone would empty it, and
    // the test would then try a bill with no pages instead of one with a single bad page.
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
    EXPECT_FALSE(SaveToPDF(bill("F"), path("out/F.pdf")));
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
    // Bills leave the batch behind the export: by the time the operator reads
    // the message, the two exported ones are gone.
    QStringList leftWhenTold;
    prompter.onShow = [&](const Message&) { leftWhenTold = QDir(gBatchFolder).entryList(QDir::Files); };
    const ExportResult r = run(std::vector<QString>(names.begin(), names.end()), OutputType::Pdf, path("out"));
    EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
    EXPECT_EQ(FailedBill(r), QStringLiteral("N3"));
    EXPECT_FALSE(r.rebuildLists());
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), (QStringList{QStringLiteral("N4.pdf"), QStringLiteral("N5.pdf")}));
    for (const char* left : {"N1", "N2", "N3"})
        EXPECT_TRUE(QFileInfo::exists(bill(QString::fromLatin1(left)))) << left;
    EXPECT_EQ(leftWhenTold, (QStringList{QStringLiteral("N1.tif"), QStringLiteral("N2.tif"), QStringLiteral("N3.tif")}));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("导出单据【N3】出错,请检查后再重新导出！")));
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Critical);
}

// Targets are named behind the export, while later bills are written: one
// that cannot take its name (a folder has it) ends the export at its bill as
// a failed conversion would, and the bills written after it leave nothing in
// either folder but themselves.
TEST_F(ExportTest, ATargetThatCannotBeNamedStopsTheExportAtItsBill)
{
    const QStringList names = {QStringLiteral("N1"), QStringLiteral("N2"), QStringLiteral("N3"), QStringLiteral("N4"),
                               QStringLiteral("N5")};
    for (const QString& n : names)
        WriteBillFile(bill(n), {MakePage(Kind::Bilevel, 64, 64), MakePage(Kind::Grey, 64, 64)});
    ASSERT_TRUE(QDir().mkpath(path("out/N4.pdf/taken")));   // rows walk N5, N4: the second handled
    QStringList leftWhenTold;
    prompter.onShow = [&](const Message&) { leftWhenTold = QDir(gBatchFolder).entryList(QDir::Files); };
    const ExportResult r = run(std::vector<QString>(names.begin(), names.end()), OutputType::Pdf, path("out"));
    EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
    EXPECT_EQ(FailedBill(r), QStringLiteral("N4"));
    EXPECT_EQ(r.exported, 1);
    EXPECT_EQ(written, std::vector<QString>{path("out/N5.pdf")});
    EXPECT_EQ(filesIn(path("out")), QStringList{QStringLiteral("N5.pdf")});
    EXPECT_EQ(QDir(path("out/N4.pdf")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"taken"});
    const QStringList left = {QStringLiteral("N1.tif"), QStringLiteral("N2.tif"), QStringLiteral("N3.tif"),
                              QStringLiteral("N4.tif")};
    EXPECT_EQ(leftWhenTold, left);
    EXPECT_EQ(QDir(gBatchFolder).entryList(QDir::Files), left);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("导出单据【N4】出错,请检查后再重新导出！")));
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("N4.pdf"))) << prompter.messages[0].text.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("SaveToPDF-"))) << log().toStdString();
}

// Exporting into the batch folder would copy each bill onto itself and then
// delete it. Whatever the spelling of the folder, nothing may be touched.
TEST_F(ExportTest, ExportIntoTheBatchFolderIsRefused)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Grey, 64, 64)});
    WriteBillFile(bill("B"), {MakePage(Kind::Bilevel, 64, 64), MakePage(Kind::Colour, 64, 64)});
    const QByteArray a = readFile(bill("A")), b = readFile(bill("B"));
    ASSERT_TRUE(QFile::link(gBatchFolder, path("alias")));
    // Nor into the folders where the batch keeps what it made ahead.
    ASSERT_EQ(PreparePdfPages(bill("A"), kPdfJpegFactor), 1);
    ASSERT_TRUE(QDir().mkpath(KeptPages(gBatchFolder).wordsFolder()));
    const QString spellings[] = {gBatchFolder,        gBatchFolder + u'/', path("Batchs/../Batchs/"),
                                 path("./Batchs"),    path("alias"),       QStringLiteral(" ") + gBatchFolder + QStringLiteral("\n"),
                                 path("Batchs/.pdfpages"), path("alias/.ocr/")};
    for (OutputType type : {OutputType::Tif, OutputType::Pdf, OutputType::Jpg}) {
        for (const QString& folder : spellings) {
            SCOPED_TRACE(folder.toStdString() + ExportExtension(type).toStdString());
            prompter.messages.clear();
            const ExportResult r = run({QStringLiteral("A"), QStringLiteral("B")}, type, folder);
            EXPECT_EQ(r.outcome.failure().operation(), kExportFolderStep);
            EXPECT_FALSE(r.rebuildLists());
            EXPECT_EQ(readFile(bill("A")), a);
            EXPECT_EQ(readFile(bill("B")), b);
            EXPECT_EQ(filesIn(gBatchFolder).size(), 2);
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Critical);
            EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("批次目录")));
        }
    }
    EXPECT_TRUE(written.empty());
}

// The same for the batch's hidden folders before anything is kept there:
// what the export writes there is not the clerk's, and could be taken for
// what the batch keeps.
TEST_F(ExportTest, ExportIntoAHiddenFolderNotMadeYetIsRefused)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Bilevel, 64, 64)});
    WriteBillFile(bill("A.tif"), {MakePage(Kind::Grey, 64, 64)});
    ASSERT_TRUE(QFile::link(gBatchFolder, path("alias")));
    const QString spellings[] = {path("Batchs/.pdfpages"), path("Batchs/.pdfpages/"), path("alias/.pdfpages/."),
                                 path("Batchs/x/../.ocr")};
    for (const QString& folder : spellings) {
        SCOPED_TRACE(folder.toStdString());
        const ExportResult r = run({QStringLiteral("A.tif"), QStringLiteral("A")}, OutputType::Pdf, folder);
        EXPECT_EQ(r.outcome.failure().operation(), kExportFolderStep);
        EXPECT_EQ(filesIn(gBatchFolder).size(), 2);
        EXPECT_EQ(QDir(gBatchFolder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    EXPECT_TRUE(written.empty());
}

// White space of every kind around the typed folder is not part of it.
// A relative folder is taken in the program folder, not in whatever folder
// the program was started from.
TEST_F(ExportTest, ARelativeFolderIsInTheProgramFolder)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Grey, 32, 32)});
    const QString before = QDir::currentPath();
    QDir().mkpath(path("elsewhere"));
    QDir::setCurrent(path("elsewhere"));
    const ExportResult r = run({QStringLiteral("A")}, OutputType::Tif, QStringLiteral("relative-dir"));
    QDir::setCurrent(before);
    EXPECT_TRUE(r.completed());
    EXPECT_TRUE(QFileInfo::exists(gProgramFolder + QStringLiteral("/relative-dir/A.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("elsewhere/relative-dir")));
}

TEST_F(ExportTest, WhiteSpaceAroundTheFolderIsIgnored)
{
    const std::pair<QString, QString> cases[] = {
        {path("out1") + QStringLiteral("\n"), path("out1")},
        {QStringLiteral("\t") + path("out2") + QStringLiteral("\r\n"), path("out2")},
        {path("out3") + QStringLiteral("\u3000"), path("out3")},
        {QStringLiteral("  ") + path("out4/") + QStringLiteral(" \n "), path("out4")},
    };
    for (const auto& [typed, folder] : cases) {
        SCOPED_TRACE(typed.toStdString());
        written.clear();
        WriteBillFile(bill("A"), {MakePage(Kind::Grey, 32, 32)});
        ASSERT_TRUE(run({QStringLiteral("A")}, OutputType::Pdf, typed).completed());
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(QFileInfo(written[0]).absoluteFilePath(), folder + QStringLiteral("/A.pdf"));
    }
    EXPECT_EQ(QDir(tmp_.path()).entryList({QStringLiteral("out*")}, QDir::Dirs).size(), 4);
}

// A folder that cannot be made or written is said once, before the first
// bill, in the clerk's words and naming the folder; the system's words go
// to the log; no bill is touched and nothing is left in the folder.
TEST_F(ExportTest, AFolderThatCannotBeWrittenIsSaidBeforeAnyBill)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Grey, 32, 32)});
    writeFile(path("blocker"), "a file where the folder should be");
    QDir().mkpath(path("readonly"));
    QFile::setPermissions(path("readonly"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    std::unique_ptr<TmpfsMount> full, readOnlyDisk;
    struct Case {
        const char* name;
        QString folder;
        const char* shown;
        const char* logged;   // the system's words in the log
    };
    std::vector<Case> cases = {
        {"a file in the way", path("blocker/out"), "无法创建：路径中的【blocker】是文件，不是目录", "File exists"}};
    // Root writes where the permissions say no; the disks show it all the same.
    if (::geteuid() != 0)
        cases.push_back({"no permission", path("readonly/out"), "无法创建：没有写入权限", "Permission denied"});
    full = std::make_unique<TmpfsMount>(path("full"), "size=64k");
    readOnlyDisk = std::make_unique<TmpfsMount>(path("ro"), "ro,size=64k");
    if (full->mounted()) {
        writeFile(path("full/filler"), QByteArray(64 * 1024, 'x'));
        cases.push_back({"a full disk", path("full"), "不能写入：磁盘已满", "No space left on device"});
    }
    if (readOnlyDisk->mounted())
        cases.push_back({"a read-only disk", path("ro"), "不能写入：磁盘只读", "Read-only file system"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        const ExportResult r = run({QStringLiteral("A")}, OutputType::Pdf, c.folder);
        EXPECT_EQ(r.outcome.failure().operation(), kExportFolderStep);
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].title, QStringLiteral("提醒"));
        EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Critical);
        EXPECT_EQ(prompter.messages[0].text,
                  QStringLiteral("导出目录【") + c.folder + QStringLiteral("】") + QString::fromUtf8(c.shown)
                      + QStringLiteral("，请选择其他目录！"));
        EXPECT_TRUE(log().contains(QString::fromUtf8(c.logged))) << log().toStdString();
        EXPECT_TRUE(QFileInfo::exists(bill("A")));
        if (QFileInfo(c.folder).isDir()) {
            EXPECT_TRUE(QDir(c.folder).entryList(QDir::Files | QDir::Hidden).size() <= 1) << "nothing left";
        }
    }
    QFile::setPermissions(path("readonly"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// Finds where the data of a page begins in the file, with pages counted from 0, or gives -1 if the
// file or the page cannot be read. The directory has to be selected before its field is asked for,
// and the offset is copied before the handle that owns the array is closed.
qint64 StripOffset(const QString& file, int pageIndex)
{
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return -1;
    uint64_t* offsets = nullptr;
    const bool ok = TIFFSetDirectory(t, tdir_t(pageIndex)) && TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    const qint64 at = ok ? qint64(offsets[0]) : -1;
    TIFFClose(t);
    return at;
}

// A TIFF of 1x1 pages, more than a 16-bit page count holds.
void WriteManyPages(const QString& file, int pages)
{
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "w");
    ASSERT_TRUE(t);
    unsigned char pixel = 0;
    for (int i = 0; i < pages; ++i) {
        // The tags are set again for every page because TIFFWriteDirectory ends the current
        // directory and starts an empty one.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFWriteEncodedStrip(t, 0, &pixel, 1);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

} // namespace

// A bill whose pages cannot all be read is not exported short: it stays in
// the batch, byte for byte, with no file under the target's name.
TEST_F(ExportTest, DamagedBillsStayInTheBatch)
{
    const auto threePages = [this](const QString& name) {
        WriteBillFile(bill(name), {MakePage(Kind::Bilevel, 300, 300), MakePage(Kind::Colour, 200, 150),
                                   MakePage(Kind::Grey, 100, 100)});
        return readFile(bill(name));
    };
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
    };
    const Case cases[] = {
        {"cut inside page 2", [&](const QString& n) { QFile(bill(n)).resize(StripOffset(bill(n), 1) + 40); }},
        {"cut inside the last directory", [&](const QString& n) { QFile(bill(n)).resize(QFileInfo(bill(n)).size() - 20); }},
        {"chain points past the end",
         [&](const QString& n) {
             QByteArray bytes = threePages(n);
             const quint32 first = qFromLittleEndian<quint32>(bytes.constData() + 4);
             const quint16 entries = qFromLittleEndian<quint16>(bytes.constData() + first);
             qToLittleEndian<quint32>(0x7ffffff0u, bytes.data() + first + 2 + 12 * entries);
             writeFile(bill(n), bytes);
         }},
        {"32768 pages", [&](const QString& n) { WriteManyPages(bill(n), 32768); }},
        // Page 2 points back at itself: pages 3 on are in the file, out of
        // the chain's reach.
        {"chain loops back",
         [&](const QString& n) {
             QByteArray bytes = threePages(n);
             const quint32 first = qFromLittleEndian<quint32>(bytes.constData() + 4);
             const quint16 entries = qFromLittleEndian<quint16>(bytes.constData() + first);
             const quint32 second = qFromLittleEndian<quint32>(bytes.constData() + first + 2 + 12 * entries);
             const quint16 secondEntries = qFromLittleEndian<quint16>(bytes.constData() + second);
             qToLittleEndian<quint32>(second, bytes.data() + second + 2 + 12 * secondEntries);
             writeFile(bill(n), bytes);
         }},
        // The G4 page's code damaged: a PDF would carry it over undecoded.
        {"G4 code damaged",
         [&](const QString& n) {
             QByteArray bytes = threePages(n);
             const qint64 strip = StripOffset(bill(n), 0);
             for (qint64 i = strip + 4; i < strip + 64; ++i)
                 bytes[i] = char(bytes[i] ^ 0x5A);
             writeFile(bill(n), bytes);
         }},
        {"no bytes", [&](const QString& n) { writeFile(bill(n), QByteArray()); }},
        {"not an image", [&](const QString& n) { writeFile(bill(n), "II*\0 this is no bill"); }},
    };
    for (OutputType type : {OutputType::Pdf, OutputType::Ofd, OutputType::Jpg, OutputType::Tif}) {
        for (const Case& c : cases) {
            // Every page of it reads: too many for a PDF, none too many for a copy.
            if (type == OutputType::Tif && std::string(c.name) == "32768 pages")
                continue;
            SCOPED_TRACE(std::string(c.name) + ExportExtension(type).toStdString());
            const QString n = QStringLiteral("D");
            threePages(n);
            c.damage(n);
            const QByteArray damaged = readFile(bill(n));
            prompter.messages.clear();
            const ExportResult r = run({n}, type, path("out"));
            EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
            EXPECT_EQ(readFile(bill(n)), damaged);
            EXPECT_TRUE(filesIn(path("out")).isEmpty()) << filesIn(path("out")).join(u' ').toStdString();
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("原因："))) << prompter.messages[0].text.toStdString();
        }
    }
    EXPECT_TRUE(log().contains(QStringLiteral("TifPagesCount Err:")));
}

// A searchable export over a damaged batch: the bill goes out whole or stays
// byte for byte with the reason shown, no export waits for ever, and what is
// beside the bills is left as it was.
struct SearchableDamage {
    const char* what;
    // Damages the batch around bill `file`, whose page has content key `key`.
    std::function<void(const QString& file, const QString& key, const KeptPages& results)> damage;
    bool billDamaged;   // the bill itself: it must stay
};

// GoogleTest finds this overload through the type's namespace and prints the description for a
// parameter, where it would otherwise print the raw bytes of the struct.
void PrintTo(const SearchableDamage& c, std::ostream* os)
{
    *os << c.what;
}

class SearchableExportDamage : public ExportTest, public ::testing::WithParamInterface<SearchableDamage> {};

TEST_P(SearchableExportDamage, ExportsWholeOrKeepsTheBillAndSaysWhy)
{
    const SearchableDamage& c = GetParam();
    for (OutputType type : {OutputType::Pdf, OutputType::Ofd}) {
        SCOPED_TRACE(ExportExtension(type).toStdString());
        const KeptPages results(gBatchFolder);
        QDir(results.wordsFolder()).removeRecursively();
        QFile::remove(results.wordsFolder());
        QDir(path("out")).removeRecursively();
        prompter.messages.clear();
        WriteBillFile(bill("S"), {MakePage(Kind::Grey, 64, 48)});
        c.damage(bill("S"), BillPageKeys(bill("S")).at(0), results);
        const QByteArray before = readFile(bill("S"));
        const QFileInfo ocrBefore(results.wordsFolder());
        searchable = true;
        const ExportResult r = run({QStringLiteral("S")}, type, path("out"));
        ASSERT_EQ(prompter.messages.size(), 1u);
        if (r.completed()) {
            EXPECT_FALSE(c.billDamaged);
            EXPECT_EQ(filesIn(path("out")), QStringList{QStringLiteral("S") + ExportExtension(type)});
            EXPECT_FALSE(QFileInfo::exists(bill("S")));
        } else {
            EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
            EXPECT_EQ(readFile(bill("S")), before);
            EXPECT_TRUE(filesIn(path("out")).isEmpty()) << filesIn(path("out")).join(u' ').toStdString();
            EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("原因："))) << prompter.messages[0].text.toStdString();
        }
        // A file put in the results' place is no folder of ours to change.
        if (ocrBefore.exists() && !ocrBefore.isDir()) {
            EXPECT_FALSE(QFileInfo(results.wordsFolder()).isDir());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, SearchableExportDamage,
    ::testing::Values(
        SearchableDamage{"a zero-byte bill", [](const QString& f, const QString&, const KeptPages&) {
                             QFile(f).resize(0);
                         }, true},
        SearchableDamage{"a bill of garbage", [](const QString& f, const QString&, const KeptPages&) {
                             WriteFile(f, QByteArray(5000, '\x5a'));
                         }, true},
        SearchableDamage{"a bill cut inside its page", [](const QString& f, const QString&, const KeptPages&) {
                             QFile(f).resize(StripOffset(f, 0) + 40);
                         }, true},
        SearchableDamage{"a pipe named like the page's result",
                         [](const QString&, const QString& key, const KeptPages& r) {
                             QDir().mkpath(r.wordsFolder());
                             ASSERT_EQ(::mkfifo(QFile::encodeName(r.wordsPath(key)).constData(), 0600), 0);
                         }, false},
        SearchableDamage{"a file in place of the results folder",
                         [](const QString&, const QString&, const KeptPages& r) { WriteFile(r.wordsFolder(), "mine"); },
                         false},
        SearchableDamage{"a damaged result of the page",
                         [](const QString&, const QString& key, const KeptPages& r) {
                             QDir().mkpath(r.wordsFolder());
                             WriteFile(r.wordsPath(key), "billscan-page-text 1\n" + key.toLatin1() + "\n64 48\n4 6 3");
                         }, false}));

// What a killed reading of words left in the results folder goes with the
// export of the batch's last bill, and the folder with it.
TEST_F(ExportTest, TheResultsFolderGoesWithTheLastBillWhateverAKilledReaderLeft)
{
    WriteBillFile(bill("L"), {MakePage(Kind::Bilevel, 64, 48)});
    const KeptPages results(gBatchFolder);
    results.keepWords(BillPageKeys(bill("L")).at(0), PageText{64, 48, {{QStringLiteral("发票"), 4, 6, 30, 10, 15}}});
    writeFile(results.wordsFolder() + QStringLiteral("/.~billscan-0123456789abcdef.part"), "killed mid-store");
    searchable = true;
    EXPECT_TRUE(run({QStringLiteral("L")}, OutputType::Pdf, path("out")).completed());
    EXPECT_FALSE(QFileInfo::exists(results.wordsFolder()));
}

// A batch prepared while it waited gives the very PDF an export of it
// unprepared gives; a kept file not fit to stand for its page is passed
// over. What was prepared leaves with the exported bill, and the folder
// with it.
struct PreparedBatch {
    const char* what;
    // Prepares the batch of bill `file` (page 2 colour, page 3 grey), and
    // may change the bill.
    std::function<void(const QString& file, const KeptPages& kept)> prepare;
    bool taken = false;   // the kept stream stands for the page, not what the export makes
};

void PrintTo(const PreparedBatch& c, std::ostream* os)
{
    *os << c.what;
}

class PreparedExport : public ExportTest, public ::testing::WithParamInterface<PreparedBatch> {};

TEST_P(PreparedExport, GivesTheSamePdfAsAnUnpreparedBatch)
{
    WriteBillFile(bill("P"), {MakePage(Kind::Bilevel, 320, 240), MakePage(Kind::Colour, 320, 240),
                              MakePage(Kind::Grey, 320, 240)});
    const KeptPages kept(gBatchFolder);
    GetParam().prepare(bill("P"), kept);
    ASSERT_TRUE(QFileInfo(kept.imagesFolder()).isDir());
    const QByteArray billBytes = readFile(bill("P"));
    ASSERT_TRUE(run({QStringLiteral("P")}, OutputType::Pdf, path("prepared")).completed());
    EXPECT_FALSE(QFileInfo::exists(kept.imagesFolder()));

    writeFile(bill("P"), billBytes);
    ASSERT_TRUE(run({QStringLiteral("P")}, OutputType::Pdf, path("cold")).completed());
    const QByteArray cold = readFile(path("cold/P.pdf"));
    ASSERT_FALSE(cold.isEmpty());
    EXPECT_EQ(readFile(path("prepared/P.pdf")) == cold, !GetParam().taken);
}

namespace {

void PrepareForExport(const QString& file, const KeptPages&)
{
    ASSERT_EQ(PreparePdfPages(file, kPdfJpegFactor), 2);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Batches, PreparedExport,
    ::testing::Values(
        PreparedBatch{"prepared for the export", PrepareForExport},
        PreparedBatch{"a byte of a kept stream changed",
                      [](const QString& file, const KeptPages& kept) {
                          PrepareForExport(file, kept);
                          QFile f(kept.imagePath(BillPageKeys(file).at(1)));
                          ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                          f.seek(f.size() / 2);
                          const char byte = f.read(1).at(0);
                          f.seek(f.size() / 2);
                          f.write(QByteArray(1, char(byte ^ 0x10)));
                      }},
        PreparedBatch{"prepared for coarser tables",
                      [](const QString& file, const KeptPages&) { ASSERT_EQ(PreparePdfPages(file, 60), 2); }},
        PreparedBatch{"prepared for finer tables",
                      [](const QString& file, const KeptPages&) { ASSERT_EQ(PreparePdfPages(file, 30), 2); }},
        PreparedBatch{"a page's stream kept under its name since it was turned",
                      [](const QString& file, const KeptPages& kept) {
                          const QString before = BillPageKeys(file).at(1);
                          PrepareForExport(file, kept);
                          rotateTiffPage(file, 2, 2);
                          ASSERT_TRUE(QFile::rename(kept.imagePath(before), kept.imagePath(BillPageKeys(file).at(1))));
                      }},
        PreparedBatch{"another page's stream kept for the page",
                      [](const QString& file, const KeptPages& kept) {
                          auto other = std::make_shared<Page>(*MakePage(Kind::Colour, 320, 240));
                          other->image.invertPixels();
                          const QString otherFile = file + QStringLiteral(".other");
                          WriteBillFile(otherFile, {other});
                          BillReader reader(otherFile);
                          reader.seek(1);
                          const PdfWriter writer(PdfCompression::Jpeg, kPdfJpegFactor, kPdfJpegFactor);
                          kept.keepImage(BillPageKeys(file).at(1), writer.image(*reader.stored()).stream);
                          QFile::remove(otherFile);
                      },
                      true}));

// What was kept of a bill deleted behind the program's back has no bill to
// leave with: it goes when an export empties the batch, and stays while a
// bill is left (an unrecognised one, here).
TEST_F(ExportTest, WhatWasKeptOfVanishedBillsGoesWithTheBatchsLastBill)
{
    for (const bool billLeft : {true, false}) {
        SCOPED_TRACE(billLeft ? "a bill left" : "batch emptied");
        WriteBillFile(bill("K"), {MakePage(Kind::Colour, 96, 64)});
        WriteBillFile(bill("Gone"), {MakePage(Kind::Grey, 96, 64)});
        const QString orphan = BillPageKeys(bill("Gone")).at(0);
        for (const char* n : {"K", "Gone"})
            ASSERT_EQ(PreparePdfPages(bill(QLatin1String(n)), kPdfJpegFactor), 1);
        KeptPages(gBatchFolder).keepWords(orphan, PageText{96, 64, {}});
        // What an earlier version made ahead, a whole PDF a bill.
        writeFile(KeptPages(gBatchFolder).imagesFolder() + QStringLiteral("/Gone.tif.pdf"), "%PDF-1.7");
        writeFile(KeptPages(gBatchFolder).imagesFolder() + QStringLiteral("/Gone.tif.seal"), "seal");
        ASSERT_TRUE(QFile::remove(bill("Gone")));
        if (billLeft)
            WriteBillFile(gBatchFolder + QStringLiteral("/20260101-0001.fs"), {MakePage(Kind::Grey, 32, 32)});

        ASSERT_TRUE(run({QStringLiteral("K")}, OutputType::Pdf, path("out")).completed());
        EXPECT_EQ(KeptPages(gBatchFolder).hasImage(orphan), billLeft);
        EXPECT_EQ(KeptPages(gBatchFolder).hasWords(orphan), billLeft);
        EXPECT_EQ(QDir(gBatchFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(),
                  !billLeft);
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
    }
    // Words left by an export killed after the last bill went: the next
    // export, with no bill left to take, clears them too.
    KeptPages(gBatchFolder).keepWords(QString(64, u'a'), PageText{96, 64, {}});
    ASSERT_TRUE(QFileInfo::exists(KeptPages(gBatchFolder).wordsFolder()));
    run({}, OutputType::Pdf, path("out"));
    EXPECT_FALSE(QFileInfo::exists(KeptPages(gBatchFolder).wordsFolder()));
}

// A JPEG holds one page: a bill of two pages stays rather than lose its back.
TEST_F(ExportTest, JpgExportKeepsBillsOfMoreThanOnePage)
{
    WriteBillFile(bill("M"), {MakePage(Kind::Grey, 64, 64), MakePage(Kind::Grey, 64, 64)});
    WriteBillFile(bill("A"), {MakePage(Kind::Grey, 64, 64)});
    const QByteArray m = readFile(bill("M"));
    const ExportResult r = run({QStringLiteral("M"), QStringLiteral("A")}, OutputType::Jpg, path("out"));
    EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
    EXPECT_EQ(FailedBill(r), QStringLiteral("M"));
    EXPECT_EQ(filesIn(path("out")), QStringList{QStringLiteral("A.jpg")});
    EXPECT_EQ(readFile(bill("M")), m);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("导出单据【M】出错")));
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("2页")));
}

// A number that is not a plain file name everywhere is not exported.
TEST_F(ExportTest, BillNumbersThatAreNoFileNameStay)
{
    for (const QString& number : {QString(), QStringLiteral("CON"), QStringLiteral("a "), QStringLiteral("x.")}) {
        SCOPED_TRACE(number.toStdString());
        WriteBillFile(bill(number), {MakePage(Kind::Grey, 32, 32)});
        prompter.messages.clear();
        const ExportResult r = run({number}, OutputType::Tif, path("out"));
        EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
        EXPECT_TRUE(QFileInfo::exists(bill(number)));
        EXPECT_TRUE(filesIn(path("out")).isEmpty());
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("导出单据【") + number + u'】'));
    }
}

// A full disk: the bill stays, and the box and the log say why.
TEST_F(ExportTest, FullDiskKeepsTheBillAndNamesTheReason)
{
    QDir().mkpath(path("out"));
    for (OutputType type : {OutputType::Pdf, OutputType::Ofd}) {
        SCOPED_TRACE(ExportExtension(type).toStdString());
        // This bilevel page is a small PNG: an OFD needs a colour page to fill the disk.
        std::vector<PagePtr> pages = {MakePage(Kind::Bilevel, 2480, 3508)};
        if (type == OutputType::Ofd)
            pages.push_back(MakePage(Kind::Colour, 1200, 1600));
        WriteBillFile(bill("A"), pages);
        const QByteArray a = readFile(bill("A"));
        prompter.messages.clear();
        ExportResult r;
        {
            FileSizeLimit full(40000);
            r = run({QStringLiteral("A")}, type, path("out"));
        }
        EXPECT_EQ(r.outcome.failure().operation(), kExportBillStep);
        EXPECT_EQ(readFile(bill("A")), a);
        EXPECT_TRUE(filesIn(path("out")).isEmpty());
        ASSERT_EQ(prompter.messages.size(), 1u);
        const QString reason = SystemErrorText(EFBIG);
        EXPECT_TRUE(prompter.messages[0].text.contains(reason)) << prompter.messages[0].text.toStdString();
        EXPECT_TRUE(log().contains(reason)) << log().toStdString();
    }
}

// Temporary files of a killed export are cleared from the folder it writes
// to; the export stops between bills when asked, never inside one.
TEST_F(ExportTest, StaleTemporariesGoAndCancelStopsBetweenBills)
{
    writeFile(path("out/.~billscan-0123456789abcdef.part"), "left by a killed export");
    for (const char* n : {"A", "B", "C"})
        WriteBillFile(bill(QString::fromLatin1(n)), {MakePage(Kind::Grey, 32, 32), MakePage(Kind::Bilevel, 32, 32)});
    // Asked before each bill: the window closes while the first is exported.
    int asked = 0;
    cancel = [&asked] { return ++asked > 1; };
    const ExportResult r = run({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, OutputType::Pdf, path("out"));
    EXPECT_TRUE(r.cancelled && r.outcome);
    EXPECT_FALSE(r.rebuildLists());
    EXPECT_EQ(filesIn(path("out")), QStringList{QStringLiteral("C.pdf")});
    EXPECT_FALSE(QFileInfo::exists(bill("C")));
    EXPECT_TRUE(QFileInfo::exists(bill("A")));
    EXPECT_TRUE(QFileInfo::exists(bill("B")));
    EXPECT_TRUE(prompter.messages.empty());
}

// Bills longer than what is prepared ahead, between short ones: every page
// arrives, in order, each bill in its own file.
TEST_F(ExportTest, LongBillsBetweenShortOnesKeepEveryPageInOrder)
{
    std::vector<PagePtr> pages;
    for (int i = 0; i < 20; ++i)
        pages.push_back(MakePage(i % 2 ? Kind::Bilevel : i % 4 ? Kind::Grey : Kind::Colour, 40 + i, 30));
    WriteBillFile(bill("L1"), pages);
    WriteBillFile(bill("S"), {MakePage(Kind::Grey, 32, 32)});
    WriteBillFile(bill("L2"), pages);
    const ExportResult r = run({QStringLiteral("L1"), QStringLiteral("S"), QStringLiteral("L2")}, OutputType::Pdf,
                               path("out"));
    ASSERT_TRUE(r.completed());
    if (!HaveTool("pdfimages") || !HaveTool("qpdf"))
        GTEST_SKIP() << "pdfimages or qpdf is not installed";
    for (const char* name : {"L1", "S", "L2"}) {
        const QString pdf = path("out/") + QLatin1String(name) + QStringLiteral(".pdf");
        int exit = -1;
        RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &exit);
        EXPECT_EQ(exit, 0) << name;
        const QStringList rows =
            RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(u'\n', Qt::SkipEmptyParts).mid(2);
        const size_t expected = std::string(name) == "S" ? 1 : pages.size();
        ASSERT_EQ(size_t(rows.size()), expected) << name;
        for (size_t i = 0; i < expected && expected > 1; ++i)
            EXPECT_EQ(rows[qsizetype(i)].simplified().split(u' ')[3].toInt(), 40 + int(i)) << name << " page " << i + 1;
    }
}

namespace {

QList<double> Numbers(const QString& text)
{
    QList<double> numbers;
    for (const QString& part : text.split(u' ', Qt::SkipEmptyParts))
        numbers << part.toDouble();
    return numbers;
}

} // namespace

// An OFD export goes as a PDF export does (last row first, each bill out of
// the batch once its package is on the disk), and each package is one a
// reader can walk: its own rules kept, each page as large on paper as it was
// scanned and drawn from an image of the page's own pixels.
TEST_F(ExportTest, OfdExportGivesAPackagePerBillWithThePagesAsScanned)
{
    const std::map<QString, std::vector<PagePtr>> bills = {
        {QStringLiteral("G4"), {MakePage(Kind::Bilevel, 2480, 3508)}},
        {QStringLiteral("Grey"), {MakePage(Kind::Grey, 200, 300, 200)}},
        {QStringLiteral("Colour"), {MakePage(Kind::Colour, 620, 877, 75)}},
        {QStringLiteral("Mixed"),
         {MakePage(Kind::Bilevel, 300, 300), MakePage(Kind::Colour, 200, 150, 150), MakePage(Kind::Grey, 100, 100, 100)}},
        {QStringLiteral("Two"), {MakePage(Kind::Colour, 400, 300, 200), MakePage(Kind::Bilevel, 400, 300, 200)}},
    };
    std::vector<QString> rows;
    for (const auto& [number, pages] : bills) {
        WriteBillFile(bill(number), pages);
        rows.push_back(number);
    }
    const QString out = path("ofd");
    const ExportResult r = run(rows, OutputType::Ofd, out);
    ASSERT_TRUE(r.completed());
    ASSERT_EQ(written.size(), rows.size());
    EXPECT_EQ(written.front(), out + u'/' + rows.back() + QStringLiteral(".ofd"));
    EXPECT_EQ(filesIn(out).size(), rows.size()) << filesIn(out).join(u' ').toStdString();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("导出单据完成！"));

    for (const auto& [number, pages] : bills) {
        SCOPED_TRACE(number.toStdString());
        EXPECT_FALSE(QFileInfo::exists(bill(number)));
        QString why;
        const std::map<QString, QByteArray> package = ReadOfdPackage(out + u'/' + number + QStringLiteral(".ofd"), &why);
        ASSERT_FALSE(package.empty()) << why.toStdString();
        const QStringList broken = OfdRuleViolations(package);
        EXPECT_TRUE(broken.isEmpty()) << broken.join(u'\n').toStdString();
        const QByteArray& entry = package.at(QStringLiteral("OFD.xml"));
        EXPECT_EQ(OfdElementText(entry, QStringLiteral("Title")), number);
        EXPECT_TRUE(entry.contains("Name=\"PageCount\">" + QByteArray::number(pages.size()) + '<'));
        EXPECT_TRUE(entry.contains("Name=\"BillNumber\">" + number.toUtf8() + '<'));

        const std::vector<OfdPageSeen> seen = OfdPages(package);
        ASSERT_EQ(seen.size(), pages.size());
        for (size_t k = 0; k < pages.size(); ++k) {
            SCOPED_TRACE(k + 1);
            const Page& page = *pages[k];
            const double w = page.width() / page.xdpi * 25.4;
            const double h = page.height() / page.ydpi * 25.4;
            const QList<double> box = Numbers(seen[k].physicalBox);
            ASSERT_EQ(box.size(), 4);
            EXPECT_NEAR(box[2], w, 5e-4);
            EXPECT_NEAR(box[3], h, 5e-4);
            EXPECT_EQ(seen[k].boundary, seen[k].physicalBox);
            const QList<double> ctm = Numbers(seen[k].ctm);
            ASSERT_EQ(ctm.size(), 6);
            EXPECT_EQ(ctm, (QList<double>{box[2], 0, 0, box[3], 0, 0}));
            ASSERT_EQ(seen[k].image.size(), page.image.size());
            if (page.bitDepth() == 1) {
                EXPECT_TRUE(seen[k].mediaFile.endsWith(QStringLiteral(".png"))) << seen[k].mediaFile.toStdString();
                EXPECT_TRUE(seen[k].image.convertToFormat(QImage::Format_Grayscale8)
                            == page.image.convertToFormat(QImage::Format_Grayscale8));
            } else {
                EXPECT_TRUE(seen[k].mediaFile.endsWith(QStringLiteral(".jpg"))) << seen[k].mediaFile.toStdString();
                EXPECT_EQ(seen[k].image.isGrayscale(), page.bitDepth() == 8);
                EXPECT_LT(MeanDifference(page.image, seen[k].image), 6.0);
            }
        }
    }
}

// Searchable, each page carries the words kept for it as text a reader finds
// and never draws, on the boxes the words have on the page, in millimetres;
// boxes read off a page of another size are scaled to it.
TEST_F(ExportTest, SearchableOfdLaysTheKeptWordsOverTheirBoxes)
{
    WriteBillFile(bill("W"), {MakePage(Kind::Bilevel, 600, 300), MakePage(Kind::Colour, 400, 300, 200)});
    const std::vector<QString> keys = BillPageKeys(bill("W"));
    ASSERT_EQ(keys.size(), 2u);
    const KeptPages results(gBatchFolder);
    results.keepWords(keys[0], PageText{600, 300, {{QStringLiteral("发票号码"), 60, 30, 240, 60, 84},
                                               {QStringLiteral("No.42"), 330, 30, 150, 60, 84}}});
    results.keepWords(keys[1], PageText{200, 150, {{QStringLiteral("合计"), 20, 40, 50, 20, 60}}});
    searchable = true;
    ASSERT_TRUE(run({QStringLiteral("W")}, OutputType::Ofd, path("out")).completed());
    const std::map<QString, QByteArray> package = ReadOfdPackage(path("out/W.ofd"));
    EXPECT_EQ(OfdRuleViolations(package), QStringList());
    const std::vector<OfdPageSeen> pages = OfdPages(package);
    ASSERT_EQ(pages.size(), 2u);
    struct Expected {
        QString text;
        QList<double> box;   // mm
        double y;
    };
    const double mm300 = 25.4 / 300;
    const double mm100 = 25.4 / 100;   // the second page's words, read at half its size
    const std::vector<Expected> expected[2] = {
        {{QStringLiteral("发票号码"), {60 * mm300, 30 * mm300, 240 * mm300, 60 * mm300}, 54 * mm300},
         {QStringLiteral("No.42"), {330 * mm300, 30 * mm300, 150 * mm300, 60 * mm300}, 54 * mm300}},
        {{QStringLiteral("合计"), {20 * mm100, 40 * mm100, 50 * mm100, 20 * mm100}, 20 * mm100}},
    };
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(pages[k].words.size(), expected[k].size()) << k;
        for (size_t i = 0; i < expected[k].size(); ++i) {
            const OfdWordSeen& word = pages[k].words[i];
            SCOPED_TRACE(word.text.toStdString());
            EXPECT_EQ(word.text, expected[k][i].text);
            EXPECT_EQ(word.alpha, QStringLiteral("0"));
            const QList<double> box = Numbers(word.boundary);
            ASSERT_EQ(box.size(), 4);
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(box[j], expected[k][i].box[j], 5e-4);
            EXPECT_NEAR(word.y.toDouble(), expected[k][i].y, 5e-4);
        }
    }
    // Without the box ticked no words go in, and no font is declared.
    WriteBillFile(bill("W"), {MakePage(Kind::Bilevel, 600, 300), MakePage(Kind::Colour, 400, 300, 200)});
    searchable = false;
    ASSERT_TRUE(run({QStringLiteral("W")}, OutputType::Ofd, path("plain")).completed());
    const std::map<QString, QByteArray> plain = ReadOfdPackage(path("plain/W.ofd"));
    EXPECT_EQ(OfdRuleViolations(plain), QStringList());
    EXPECT_FALSE(plain.count(QStringLiteral("Doc_0/PublicRes.xml")));
    for (const OfdPageSeen& page : OfdPages(plain))
        EXPECT_TRUE(page.words.empty());
}

// Every ID of a package is unique and none above MaxUnitID, which is the
// largest ID in use (the next object a reader's editor adds takes
// MaxUnitID + 1); the rule check says so of the writer's packages, and
// catches each way of breaking it.
TEST_F(ExportTest, OfdIdsAreUniqueAndNoneAboveMaxUnitId)
{
    const QString file = path("ids.ofd");
    {
        OfdBillWriter writer(file);
        const PageText words{200, 100, {{QStringLiteral("合计"), 10, 10, 40, 20, 28}}};
        writer.add(*MakePage(Kind::Bilevel, 200, 100), &words);
        writer.add(*MakePage(Kind::Bilevel, 100, 100));
        writer.finish();
    }
    const std::map<QString, QByteArray> package = ReadOfdPackage(file);
    ASSERT_EQ(OfdRuleViolations(package), QStringList());
    const QString document = QStringLiteral("Doc_0/Document.xml");
    const int maxUnitId = OfdElementText(package.at(document), QStringLiteral("MaxUnitID")).toInt();
    int highest = 0;
    static const QRegularExpression id(QStringLiteral(" ID=\"(\\d+)\""));
    for (const auto& [name, bytes] : package)
        for (auto it = id.globalMatch(QString::fromUtf8(bytes)); it.hasNext();)
            highest = std::max(highest, it.next().captured(1).toInt());
    EXPECT_EQ(maxUnitId, highest);

    const QString firstPage = QStringLiteral("Doc_0/Pages/Page_0/Content.xml");
    const QByteArray image = QRegularExpression(QStringLiteral("<ofd:ImageObject ID=\"\\d+\""))
                                 .match(QString::fromUtf8(package.at(firstPage))).captured().toUtf8();
    const QByteArray layerId = QRegularExpression(QStringLiteral("<ofd:Layer ID=\"(\\d+)\""))
                                   .match(QString::fromUtf8(package.at(firstPage))).captured(1).toUtf8();
    const auto maxElement = [](int value) { return "<ofd:MaxUnitID>" + QByteArray::number(value) + "</ofd:MaxUnitID>"; };
    const struct {
        const char* what;
        QString part;
        QByteArray from, to;
        QString problem;
    } broken[] = {
        {"MaxUnitID one short", document, maxElement(maxUnitId), maxElement(maxUnitId - 1),
         QStringLiteral("outside 1..MaxUnitID")},
        {"no MaxUnitID", document, maxElement(maxUnitId), "", QStringLiteral("no MaxUnitID")},
        {"the image the layer's ID", firstPage, image, "<ofd:ImageObject ID=\"" + layerId + '"', QStringLiteral(" twice")},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        std::map<QString, QByteArray> changed = package;
        ASSERT_TRUE(changed.at(b.part).contains(b.from));
        changed[b.part].replace(b.from, b.to);
        const QStringList problems = OfdRuleViolations(changed);
        EXPECT_EQ(problems.filter(QStringLiteral("id: ")).filter(b.problem).size(), 1) << problems.join(u'\n').toStdString();
    }
}

// The output type is asked anew for every bill: a switch to OFD mid-export
// reads the bill by itself, never from what was prepared for a PDF (a G4
// page as stored, the image made ahead for a JPEG page).
TEST_F(ExportTest, OfdChosenDuringAPdfExportGetsWholePackages)
{
    WriteBillFile(bill("A"), {MakePage(Kind::Bilevel, 200, 100), MakePage(Kind::Grey, 64, 48)});
    WriteBillFile(bill("B"), {MakePage(Kind::Colour, 64, 48)});
    std::vector<OutputType> asked = {OutputType::Pdf, OutputType::Pdf, OutputType::Ofd};
    ExportOptions o;
    o.folderText = path("out");
    o.outputType = [&] {
        const OutputType type = asked.front();
        if (asked.size() > 1)
            asked.erase(asked.begin());
        return type;
    };
    ASSERT_TRUE(ExportBills({QStringLiteral("A"), QStringLiteral("B")}, gBatchFolder, o).completed());
    EXPECT_TRUE(QFileInfo::exists(path("out/B.pdf")));
    const std::map<QString, QByteArray> package = ReadOfdPackage(path("out/A.ofd"));
    EXPECT_EQ(OfdRuleViolations(package), QStringList());
    const std::vector<OfdPageSeen> pages = OfdPages(package);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].image.size(), QSize(200, 100));
    EXPECT_EQ(pages[1].image.size(), QSize(64, 48));
}

} // namespace billscan::test
