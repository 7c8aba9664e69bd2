#include "BatchLock.h"
#include "BillWriter.h"
#include "FolderPicker.h"
#include "Prompter.h"
#include "IniFile.h"
#include "Settings.h"
#include "NoisyPage.h"
#include "TestFolder.h"
#include "WriteLog.h"
#include "frmMain.h"
#include "BackgroundPages.h"
#include "KeptPages.h"
#include "PageKey.h"
#include "ImageFileSource.h"
#include "MisbehavingDriver.h"
#include "SaneSource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <chrono>
#include <future>
#include <thread>

namespace billscan::test {

class frmMainTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // Rescans and deletions fill the trash of this test, not the machine's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    }
    // A one-page grey bill written by the imaging layer.
    void writeBill(const QString& name, QSize size = {80, 60})
    {
        QDir().mkpath(gBatchFolder);
        auto page = std::make_shared<Page>();
        page->image = QImage(size, QImage::Format_Grayscale8);
        page->image.fill(200);
        billscan::writeBill(gBatchFolder + u'/' + name, {page});
    }
};

TEST_F(frmMainTest, FirstStartInAnEmptyFolder)
{
    frmMain w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Zelvan单据扫描系统2.0"));
    EXPECT_TRUE(QFileInfo(path("Batchs")).isDir());
    EXPECT_EQ(w.cboScanType->currentText(), QStringLiteral("彩色"));
    EXPECT_EQ(w.cboDPI->currentText(), QStringLiteral("200"));
    EXPECT_EQ(w.chkShowScanDlg->checkState(), Qt::Checked);
    EXPECT_EQ(w.chkAutoIO->checkState(), Qt::Checked);
    EXPECT_EQ(w.txtSaveFolder->toPlainText(), DefaultCommitFolder());
    EXPECT_TRUE(w.optPageNum[0]->isChecked());
    EXPECT_EQ(w.mPageNums, 1);
    EXPECT_TRUE(w.optCompression[1]->isChecked());
    EXPECT_TRUE(w.optOutput[1]->isChecked());
    EXPECT_EQ(w.mOcrLeft, 600);
    EXPECT_EQ(w.mOcrTop300, 600);
    for (int i : {1, 3, 5})
        EXPECT_EQ(w.sBarPanels[i]->text(), QStringLiteral("0"));
    EXPECT_EQ(w.sBarPanels[0]->text(), QStringLiteral("单据总数:"));
    EXPECT_EQ(w.sBarPanels[2]->text(), QStringLiteral("已识别单据数："));
    EXPECT_EQ(w.sBarPanels[4]->text(), QStringLiteral("未识别单据数："));
    EXPECT_FALSE(w.ImgView->page());
    EXPECT_TRUE(QFileInfo(path("data.ini")).isFile());
    EXPECT_EQ(ReadProfileString(path("data.ini"), QStringLiteral("OCR_Area300"), QStringLiteral("Left")),
              QStringLiteral("700"));
}

TEST_F(frmMainTest, ListsCountsAndFirstBillShown)
{
    writeBill(QStringLiteral("a.tif"), {120, 90});
    writeBill(QStringLiteral("b.fs"));
    writeFile(path("Batchs/c.TIF"), "x");
    writeFile(path("Batchs/d.tiff"), "x");
    writeFile(path("Batchs/e.jpg"), "x");
    frmMain w;
    ASSERT_EQ(w.lsvModel[0]->count(), 1);
    EXPECT_EQ(w.lsvModel[0]->rows()[0].text, QStringLiteral("a"));
    ASSERT_EQ(w.lsvModel[1]->count(), 1);
    EXPECT_EQ(w.lsvModel[1]->rows()[0].text, QStringLiteral("b"));
    EXPECT_EQ(w.sBarPanels[1]->text(), QStringLiteral("2"));
    EXPECT_EQ(w.sBarPanels[3]->text(), QStringLiteral("1"));
    EXPECT_EQ(w.sBarPanels[5]->text(), QStringLiteral("1"));
    EXPECT_EQ(w.ImgView->sourceFile(), gBatchFolder + QStringLiteral("/a.tif"));
    EXPECT_EQ(w.ImgView->page()->width(), 120);
    EXPECT_TRUE(w.lsvBill[0]->isVisibleTo(&w));
    EXPECT_FALSE(w.lsvBill[1]->isVisibleTo(&w));

    // Tab 2 shows the unrecognised list and its bill.
    w.tabMain->setCurrentIndex(1);
    EXPECT_TRUE(w.lsvBill[1]->isVisibleTo(&w));
    EXPECT_EQ(w.ImgView->sourceFile(), gBatchFolder + QStringLiteral("/a.tif")) << "no selected row: viewer unchanged";
    w.LoadBatch();
    EXPECT_EQ(w.ImgView->sourceFile(), gBatchFolder + QStringLiteral("/b.fs"));
}

TEST_F(frmMainTest, BadSettingStopsLoadingAndIsLogged)
{
    writeBill(QStringLiteral("a.tif"));
    writeFile(path("data.ini"), "[Scanner]\nDPI=600\n");
    frmMain w;
    EXPECT_EQ(w.cboScanType->currentText(), QStringLiteral("彩色"));
    EXPECT_EQ(w.cboDPI->currentIndex(), -1);
    EXPECT_FALSE(w.chkAutoIO->isChecked());
    EXPECT_EQ(w.lsvModel[0]->count(), 0) << "lists stay empty until the next rebuild";
    EXPECT_TRUE(logText().contains(QStringLiteral(" - frmMain:Form_Load Err:")));
    w.LoadBatch();
    EXPECT_EQ(w.lsvModel[0]->count(), 1);
}

TEST_F(frmMainTest, CloseSavesSettings)
{
    writeFile(path("data.ini"), "[Splite]\nPageNums=3\n[OCR_Area300]\nLeft=777\n[Scanner]\nAutoIO=2\nShowScanDlg=0\n");
    {
        frmMain w;
        EXPECT_TRUE(w.optPageNum[1]->isChecked());
        EXPECT_EQ(w.chkAutoIO->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(w.chkShowScanDlg->checkState(), Qt::Unchecked);
        w.cboDPI->setCurrentText(QStringLiteral("300"));
        w.optOutput[0]->setChecked(true);
        w.close();
    }
    const QString ini = path("data.ini");
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Splite"), QStringLiteral("PageNums")), QStringLiteral("2"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("DPI")), QStringLiteral("300"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("OutputType")), QStringLiteral("0"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("OCR_Area300"), QStringLiteral("Left")), QStringLiteral("777"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("AutoIO")), QStringLiteral("2"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("ShowScanDlg")), QStringLiteral("0"));
}

class PickerOnce : public FolderPicker {
public:
    QString answer;
    QString start;
    QString pick(QWidget*, const QString&, const QString& s) override
    {
        start = s;
        return answer;
    }
};

TEST_F(frmMainTest, SelectFolderAddsSeparatorAndCancelKeepsText)
{
    frmMain w;
    PickerOnce picker;
    SetFolderPicker(&picker);
    picker.answer = path("out");
    w.btnSelectFolder_Click();
    EXPECT_EQ(w.txtSaveFolder->toPlainText(), path("out") + u'/');
    // The next browse opens where the box points, blanks around it ignored.
    QDir().mkpath(path("out"));
    w.txtSaveFolder->setPlainText(QStringLiteral(" ") + path("out") + QStringLiteral("/\n"));
    w.btnSelectFolder_Click();
    EXPECT_EQ(picker.start, path("out") + u'/');
    picker.answer.clear();
    w.btnSelectFolder_Click();
    EXPECT_EQ(w.txtSaveFolder->toPlainText(), path("out") + u'/');
    SetFolderPicker(nullptr);
}

} // namespace billscan::test

namespace billscan::test {

// Clicks the export button again while the first export still runs.
class ReclickingPrompter : public RecordingPrompter {
public:
    frmMain* window = nullptr;
    MessageAnswer show(const Message& m) override
    {
        if (window && window->exporting())
            window->btnCommit_Click();
        return RecordingPrompter::show(m);
    }
};

TEST_F(frmMainTest, ExportFromTheWindowRebuildsTheListsAndIgnoresASecondClick)
{
    writeBill(QStringLiteral("A.tif"));
    writeBill(QStringLiteral("B.tif"));
    writeBill(QStringLiteral("u.fs"));
    frmMain w;
    ReclickingPrompter prompter;
    prompter.window = &w;
    // While it runs, the commands that cannot be used look so.
    std::vector<bool> enabledDuring;
    prompter.onShow = [&](const Message&) {
        for (QWidget* b : std::initializer_list<QWidget*>{w.btnCommit, w.btnStartScan, w.btnSelectScanner})
            enabledDuring.push_back(b->isEnabled());
    };
    w.txtSaveFolder->setPlainText(path("exported"));
    w.optOutput[0]->setChecked(true);
    w.btnCommit_Click();
    EXPECT_EQ(enabledDuring, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(w.btnStartScan->isEnabled() && w.btnSelectScanner->isEnabled());
    ASSERT_EQ(prompter.messages.size(), 1u) << "one export, one completion message";
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("导出单据完成！"));
    EXPECT_EQ(QDir(path("exported")).entryList(QDir::Files),
              (QStringList{QStringLiteral("A.pdf"), QStringLiteral("B.pdf")}));
    EXPECT_EQ(w.lsvModel[0]->count(), 0);
    EXPECT_EQ(w.lsvModel[1]->count(), 1);
    EXPECT_EQ(w.sBarPanels[1]->text(), QStringLiteral("1"));
    EXPECT_TRUE(w.btnCommit->isEnabled());
    EXPECT_FALSE(w.exporting());
}

// Closing the window while an export runs stops the export after the bill in
// hand, saves the settings and closes: no hidden process exporting on.
TEST_F(frmMainTest, ClosingDuringAnExportStopsAfterTheBillInHand)
{
    for (const char* n : {"A.tif", "B.tif", "C.tif"})
        writeBill(QString::fromLatin1(n), {400, 300});
    frmMain w;
    w.show();
    RecordingPrompter prompter;
    w.txtSaveFolder->setPlainText(path("exported"));
    w.optOutput[0]->setChecked(true);
    QFile::remove(gIniFile);
    // Runs at the first point where the export lets window events in.
    QTimer::singleShot(0, &w, [&w] { EXPECT_FALSE(w.close()) << "the close waits for the bill in hand"; });
    w.btnCommit_Click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.exporting());
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    EXPECT_EQ(QDir(path("exported")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("C.pdf")});
    EXPECT_FALSE(QFileInfo::exists(gBatchFolder + QStringLiteral("/C.tif")));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/A.tif")));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/B.tif")));
    EXPECT_TRUE(DecodeNarrow(readFile(gIniFile)).contains(path("exported"))) << "settings saved on the way out";
}

// A searchable export waits seconds for a page's words: a window closed then
// does not wait for them, leaves the bill in hand in the batch, and says
// until it has closed that it is ending, not which page it reads.
TEST_F(frmMainTest, ClosingDuringASearchableExportEndsWithinMoments)
{
    writeBill(QStringLiteral("B.tif"));
    QDir().mkpath(gBatchFolder);
    {
        // Noise keeps the engine busy for a while.
        billscan::writeBill(gBatchFolder + QStringLiteral("/C.tif"), {NoisyPage(1200)});
    }
    frmMain w;
    w.show();
    RecordingPrompter prompter;
    w.txtSaveFolder->setPlainText(path("exported"));
    w.optOutput[0]->setChecked(true);
    w.chkSearchablePdf->setChecked(true);
    bool closed = false;
    QStringList shownAfterClose;
    QTimer::singleShot(0, &w, [&] {
        EXPECT_FALSE(w.close());
        closed = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &w, [&] {
        if (closed && w.exporting())
            shownAfterClose.append(w.exportLabel->text());
    });
    watch.start(0);
    QElapsedTimer took;
    took.start();
    w.btnCommit_Click();
    EXPECT_FALSE(w.isVisible());
    if (!prompter.messages.empty())
        GTEST_SKIP() << "no recognition here: " << prompter.messages[0].text.toStdString();
    // The bill whose words were being read is not waited for: it stays in
    // the batch with the others, and nothing of it is in the export folder.
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_TRUE(QDir(path("exported")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/B.tif")));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/C.tif")));
    for (const QString& text : shownAfterClose)
        EXPECT_EQ(text, QStringLiteral("正在结束导出，请稍候……"));
}

namespace {

// Pages whose grey level stands for their barcode: below 100 a front page
// with the number "N<level>", else a page without one.
void WriteScanPages(const QString& file, const std::vector<int>& levels)
{
    BillWriter writer(file);
    for (const int level : levels) {
        Page page;
        page.image = QImage(40, 30, QImage::Format_Grayscale8);
        page.image.fill(level);
        writer.add(page, TiffCompression::Deflate, 100);
    }
    writer.commit();
}

QString LevelBarcode(const PagePtr& p)
{
    const int level = p ? qGray(p->image.pixel(0, 0)) : 255;
    return level < 100 ? QStringLiteral("N%1").arg(level) : QString();
}

} // namespace

TEST_F(frmMainTest, AScanRunStoresBillsAndRebuildsTheLists)
{
    WriteScanPages(path("pages.tif"), {10, 200, 20, 210, 30});
    frmMain w;
    auto source = std::make_unique<ImageFileSource>(QStringList{path("pages.tif")});
    ImageFileSource* files = source.get();
    w.setScanSource(std::move(source));
    w.barcodeReader = LevelBarcode;
    w.chkAutoIO->setCheckState(Qt::Unchecked);   // the pages as scanned
    w.optPageNum[1]->setChecked(true);
    w.chkShowScanDlg->setCheckState(Qt::Unchecked);
    w.cboDPI->setCurrentText(QStringLiteral("300"));
    w.cboScanType->setCurrentIndex(1);
    w.btnStartScan_Click();
    EXPECT_EQ(files->resolution(), 300);
    EXPECT_EQ(files->pixelType(), 1);
    EXPECT_FALSE(files->isOpen());
    ASSERT_EQ(w.lsvModel[0]->count(), 3);
    EXPECT_EQ(w.lsvModel[0]->rows()[0].text, QStringLiteral("N10"));
    EXPECT_EQ(w.sBarPanels[3]->text(), QStringLiteral("3")) << "counts rebuilt";
    EXPECT_TRUE(w.FrameScan->isEnabled());
    EXPECT_TRUE(w.frameSave->isEnabled());
    EXPECT_TRUE(w.tabMain->isEnabled());
    EXPECT_FALSE(w.scanning());

    // The scanner's own dialog decides: nothing is sent.
    auto second = std::make_unique<ImageFileSource>(QStringList{path("pages.tif")});
    ImageFileSource* dialog = second.get();
    w.setScanSource(std::move(second));
    w.chkShowScanDlg->setCheckState(Qt::PartiallyChecked);
    w.btnStartScan_Click();
    EXPECT_EQ(dialog->resolution(), 0);
    EXPECT_EQ(dialog->pixelType(), -1);
}

// "去除空白背面" belongs to "2页-正反面": it can be ticked only with it (also
// after a run), sits on the scan panel clear of its other controls, is off
// on a first start and kept in data.ini. A run with it ticked leaves blank
// backs out (their bills keep the front) and the status bar says how many.
TEST_F(frmMainTest, DropBlankBacksGoesWithTwoPagesABill)
{
    // Fronts N10, N20, N30; backs: blank, black all over (no paper: kept),
    // blank.
    WriteScanPages(path("pages.tif"), {10, 255, 20, 0, 30, 255});
    const QString ini = path("data.ini");
    {
        frmMain w;
        RecordingPrompter prompter;
        EXPECT_FALSE(w.chkDropBlankBack->isChecked());
        EXPECT_FALSE(w.chkDropBlankBack->isEnabled()) << "1页-单面 on a first start";
        EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("DropBlankBack")), QStringLiteral("0"));
        EXPECT_EQ(w.chkDropBlankBack->parentWidget(), w.FrameScan);
        EXPECT_TRUE(w.FrameScan->rect().contains(w.chkDropBlankBack->geometry()));
        for (QWidget* other : w.FrameScan->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == w.chkDropBlankBack)
                continue;
            EXPECT_FALSE(other->geometry().intersects(w.chkDropBlankBack->geometry())) << other->metaObject()->className();
        }

        w.optPageNum[1]->setChecked(true);
        EXPECT_TRUE(w.chkDropBlankBack->isEnabled());
        w.chkDropBlankBack->setChecked(true);
        w.setScanSource(std::make_unique<ImageFileSource>(QStringList{path("pages.tif")}));
        w.barcodeReader = LevelBarcode;
        w.chkAutoIO->setCheckState(Qt::Unchecked);
        w.btnStartScan_Click();
        EXPECT_EQ(w.exportLabel->text(), QStringLiteral("扫描完成：4页，3张单据，已去除空白页 2 页"));
        EXPECT_TRUE(prompter.messages.empty());
        EXPECT_TRUE(w.chkDropBlankBack->isEnabled()) << "enabled again after the run";
        EXPECT_EQ(w.TifPagesCount(gBatchFolder + QStringLiteral("/N10.tif")), 1);
        EXPECT_EQ(w.TifPagesCount(gBatchFolder + QStringLiteral("/N20.tif")), 2);
        EXPECT_EQ(w.TifPagesCount(gBatchFolder + QStringLiteral("/N30.tif")), 1);
        w.close();
    }
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("DropBlankBack")), QStringLiteral("1"));
    frmMain w;
    RecordingPrompter prompter;
    EXPECT_TRUE(w.chkDropBlankBack->isChecked());
    EXPECT_TRUE(w.chkDropBlankBack->isEnabled());
    // One page a bill: the box keeps its tick but is off, and so is dropping.
    w.optPageNum[0]->setChecked(true);
    EXPECT_FALSE(w.chkDropBlankBack->isEnabled());
    EXPECT_TRUE(w.chkDropBlankBack->isChecked());
    EXPECT_FALSE(w.CurrentAssemblyOptions().dropBlankBacks);
    w.btnStartScan_Click();   // no scanner: the run ends at once
    EXPECT_FALSE(w.chkDropBlankBack->isEnabled()) << "still off after a run";
}

// "可搜索PDF" sits on the export frame's top line, clear of the frame's own
// controls, off on a first start, and is kept across starts.
TEST_F(frmMainTest, SearchablePdfBoxIsOnTheExportFrameAndKept)
{
    const QString ini = path("data.ini");
    {
        frmMain w;
        RecordingPrompter prompter;
        EXPECT_FALSE(w.chkSearchablePdf->isChecked());
        EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("SearchablePdf")), QStringLiteral("0"));
        for (const QSize size : {QSize(1024, 700), QSize(1920, 1000)}) {
            w.resize(size);
            QCoreApplication::processEvents();
            EXPECT_EQ(w.chkSearchablePdf->parentWidget(), w.frameSave);
            EXPECT_TRUE(w.frameSave->rect().contains(w.chkSearchablePdf->geometry())) << size.width();
            for (QWidget* other : w.frameSave->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other != w.chkSearchablePdf) {
                    EXPECT_FALSE(other->geometry().intersects(w.chkSearchablePdf->geometry()))
                        << other->metaObject()->className() << " at width " << size.width();
                }
            }
        }
        w.chkSearchablePdf->setChecked(true);
        w.close();
    }
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("SearchablePdf")), QStringLiteral("1"));
    frmMain w;
    RecordingPrompter prompter;
    EXPECT_TRUE(w.chkSearchablePdf->isChecked());
}

// The four output types fit their frame, and the frame its row, at the
// screens clerks have: nothing overlaps, nothing is cut off. OFD is kept as
// OutputType=3 and exports as OFD.
TEST_F(frmMainTest, OfdIsAFourthOutputTypeThatFitsAndIsKept)
{
    const QString ini = path("data.ini");
    const auto clearOfEachOther = [](QWidget* parent, const QSize& size) {
        const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* a : children) {
            if (!a->isVisibleTo(parent))
                continue;
            EXPECT_TRUE(parent->rect().contains(a->geometry()))
                << a->metaObject()->className() << " leaves its frame at " << size.width() << 'x' << size.height();
            if (auto* button = qobject_cast<QRadioButton*>(a)) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString() << " is cut off";
                EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString() << " is cut off";
            }
            for (QWidget* b : children) {
                if (a < b && b->isVisibleTo(parent)) {
                    EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                        << a->metaObject()->className() << " and " << b->metaObject()->className() << " at "
                        << size.width() << 'x' << size.height();
                }
            }
        }
    };
    {
        frmMain w;
        RecordingPrompter prompter;
        EXPECT_EQ(w.optOutput[3]->text(), QStringLiteral("OFD"));
        EXPECT_EQ(w.optOutput[3]->parentWidget(), w.FrameOutput);
        for (const QSize size : {QSize(1920, 1080), QSize(1366, 768)}) {
            w.resize(size);
            w.show();
            QCoreApplication::processEvents();
            clearOfEachOther(w.frameSave, size);
            clearOfEachOther(w.FrameOutput, size);
            EXPECT_TRUE(w.rect().contains(w.frameSave->geometry())) << size.width();
        }
        w.optOutput[3]->setChecked(true);
        w.close();
    }
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("Scanner"), QStringLiteral("OutputType")), QStringLiteral("3"));
    writeBill(QStringLiteral("A.tif"));
    frmMain w;
    RecordingPrompter prompter;
    EXPECT_TRUE(w.optOutput[3]->isChecked());
    w.txtSaveFolder->setPlainText(path("out"));
    w.btnCommit_Click();
    EXPECT_TRUE(QFileInfo::exists(path("out/A.ofd")));
    EXPECT_FALSE(QFileInfo::exists(gBatchFolder + QStringLiteral("/A.tif")));
}

// "可搜索PDF" is an option of PDF and OFD: with TIF or JPG chosen it cannot
// be ticked and no words are read, whatever it says. While it is ticked and
// PDF or OFD chosen, the words of the batch's bills, of both lists, are read
// in the background and kept beside them; unticked, nothing reads.
TEST_F(frmMainTest, SearchableBoxReadsTheBatchsWordsInTheBackground)
{
    writeBill(QStringLiteral("a.tif"), {120, 90});
    writeBill(QStringLiteral("b.fs"), {100, 80});
    frmMain w;
    RecordingPrompter prompter;
    w.optOutput[1]->setChecked(true);
    EXPECT_EQ(w.backgroundPages(), nullptr);
    EXPECT_FALSE(w.chkSearchablePdf->isEnabled());
    w.chkSearchablePdf->setChecked(true);
    EXPECT_EQ(w.backgroundPages(), nullptr) << "TIF is chosen: no words are read";
    w.optOutput[3]->setChecked(true);
    EXPECT_TRUE(w.chkSearchablePdf->isEnabled());
    ASSERT_NE(w.backgroundPages(), nullptr);
    EXPECT_TRUE(w.backgroundPages()->options().readWords) << "OFD";
    w.optOutput[2]->setChecked(true);
    EXPECT_FALSE(w.chkSearchablePdf->isEnabled());
    EXPECT_EQ(w.backgroundPages(), nullptr) << "JPG is chosen: no words are read";
    w.optOutput[0]->setChecked(true);
    EXPECT_TRUE(w.chkSearchablePdf->isEnabled());
    ASSERT_NE(w.backgroundPages(), nullptr);
    EXPECT_TRUE(w.backgroundPages()->options().readWords);
    w.backgroundPages()->waitUntilIdle();
    if (w.backgroundPages()->pagesRecognised() == 0)
        GTEST_SKIP() << "no recognition here";
    EXPECT_EQ(w.backgroundPages()->pagesRecognised(), 2);
    const KeptPages kept(gBatchFolder);
    for (const char* bill : {"a.tif", "b.fs"})
        for (const QString& key : BillPageKeys(gBatchFolder + u'/' + QLatin1String(bill)))
            EXPECT_TRUE(kept.hasWords(key)) << bill;
    w.chkSearchablePdf->setChecked(false);
    EXPECT_FALSE(w.backgroundPages() && w.backgroundPages()->options().readWords);
}

// While PDF is the chosen output type the JPEG pages of the batch's bills, of
// both lists, are prepared for the export in the background; with TIF or
// JPG (and "可搜索PDF" off) nothing works in the background. A window that
// starts with PDF chosen prepares at once.
TEST_F(frmMainTest, PdfOutputPreparesTheBatchsBillsInTheBackground)
{
    writeBill(QStringLiteral("a.tif"), {120, 90});
    writeBill(QStringLiteral("b.fs"), {100, 80});
    const KeptPages pages(gBatchFolder);
    const auto allPagesPrepared = [&] {
        for (const char* bill : {"a.tif", "b.fs"})
            for (const QString& key : BillPageKeys(gBatchFolder + u'/' + QLatin1String(bill)))
                if (!pages.image(key))
                    return false;
        return true;
    };
    {
        frmMain w;
        RecordingPrompter prompter;
        ASSERT_TRUE(w.optOutput[1]->isChecked());
        EXPECT_EQ(w.backgroundPages(), nullptr);
        w.optOutput[2]->setChecked(true);
        EXPECT_EQ(w.backgroundPages(), nullptr);
        EXPECT_FALSE(QFileInfo::exists(pages.imagesFolder()));

        w.optOutput[0]->setChecked(true);
        ASSERT_NE(w.backgroundPages(), nullptr);
        w.backgroundPages()->waitUntilIdle();
        EXPECT_TRUE(allPagesPrepared());
        EXPECT_EQ(w.backgroundPages()->pagesRecognised(), 0) << "the searchable box is off";
        w.optOutput[1]->setChecked(true);
        EXPECT_EQ(w.backgroundPages(), nullptr);
        w.optOutput[0]->setChecked(true);
        w.close();
    }
    ASSERT_TRUE(QDir(pages.imagesFolder()).removeRecursively());
    {
        frmMain w;
        RecordingPrompter prompter;
        ASSERT_NE(w.backgroundPages(), nullptr);
        w.backgroundPages()->waitUntilIdle();
        EXPECT_TRUE(allPagesPrepared());
        w.close();
    }
}

// Lets the test act between the pages of a run, as a clerk clicking around
// while the feeder runs would.
class PagesWithPauses : public ImageFileSource {
public:
    using ImageFileSource::ImageFileSource;
    std::function<void(int page)> between;
    void acquire(const PageHandler& onPage) override
    {
        int n = 0;
        ImageFileSource::acquire([&](PagePtr page, bool* cancel) {
            onPage(std::move(page), cancel);
            if (between)
                between(++n);
        });
    }
};

TEST_F(frmMainTest, ClicksOnTheListsDuringARunDoNotMoveItsPages)
{
    WriteScanPages(path("pages.tif"), {10, 200, 20, 210});
    QDir().mkpath(gBatchFolder);
    WriteScanPages(gBatchFolder + QStringLiteral("/OLD.tif"), {50});
    const QByteArray old = [&] {
        QFile f(gBatchFolder + QStringLiteral("/OLD.tif"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    frmMain w;
    auto source = std::make_unique<PagesWithPauses>(QStringList{path("pages.tif")});
    source->between = [&](int) {
        // A click on the bill already in the batch, between a front page
        // and its back page.
        EXPECT_FALSE(w.lsvBill[0]->isEnabled());
        w.lsvBill_ItemClick(0, 0);
        QApplication::processEvents();
    };
    w.setScanSource(std::move(source));
    w.barcodeReader = LevelBarcode;
    w.chkAutoIO->setCheckState(Qt::Unchecked);   // the pages as scanned
    w.optPageNum[1]->setChecked(true);
    w.chkShowScanDlg->setCheckState(Qt::Unchecked);
    w.btnStartScan_Click();
    QFile f(gBatchFolder + QStringLiteral("/OLD.tif"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old) << "the bill clicked on is untouched";
    for (const char* bill : {"N10", "N20"})
        EXPECT_EQ(w.TifPagesCount(gBatchFolder + u'/' + QLatin1String(bill) + QStringLiteral(".tif")), 2) << bill;
    EXPECT_TRUE(w.lsvBill[0]->isEnabled());
}

// During a run the start button reads "停止扫描" and stops the run after
// the page in hand, as Esc does; the status bar then tells what was stored.
TEST_F(frmMainTest, ARunCanBeStoppedAndSaysWhenItHasEnded)
{
    WriteScanPages(path("pages.tif"), {10, 20, 30, 40, 50});
    enum class Stop { Button, Esc, DoubleClick };
    for (const Stop how : {Stop::Button, Stop::Esc, Stop::DoubleClick}) {
        SCOPED_TRACE(int(how));
        QDir(gBatchFolder).removeRecursively();
        frmMain w;
        RecordingPrompter prompter;
        auto source = std::make_unique<PagesWithPauses>(QStringList{path("pages.tif")});
        source->between = [&](int page) {
            if (how == Stop::DoubleClick && page == 1) {
                w.btnStartScan->click();   // the second click of a double click on the start
                return;
            }
            if (page != 2 || how == Stop::DoubleClick)
                return;
            EXPECT_EQ(w.btnStartScan->text(), QStringLiteral("停止扫描"));
            EXPECT_TRUE(w.btnStartScan->isEnabled());
            EXPECT_FALSE(w.cboDPI->isEnabled());
            if (how == Stop::Esc) {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&w, &esc);
            } else {
                // Later than a double click's second click.
                std::this_thread::sleep_for(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
                w.btnStartScan->click();
            }
        };
        w.setScanSource(std::move(source));
        w.barcodeReader = LevelBarcode;
        w.chkAutoIO->setCheckState(Qt::Unchecked);   // the pages as scanned
        w.optPageNum[0]->setChecked(true);
        w.chkShowScanDlg->setCheckState(Qt::Unchecked);
        w.btnStartScan_Click();
        const int stored = how == Stop::DoubleClick ? 5 : 2;
        EXPECT_EQ(w.lsvModel[0]->count(), stored) << "the page in hand is stored, no further sheet is fed";
        EXPECT_EQ(w.btnStartScan->text(), QStringLiteral("开始扫描"));
        EXPECT_TRUE(w.btnStartScan->isEnabled());
        EXPECT_EQ(w.exportLabel->text(), QStringLiteral("扫描完成：%1页，%1张单据").arg(stored));
        EXPECT_TRUE(prompter.messages.empty());
    }
    // A run that ends by itself says so too.
    frmMain w;
    RecordingPrompter prompter;
    WriteScanPages(path("one.tif"), {10});
    w.setScanSource(std::make_unique<ImageFileSource>(QStringList{path("one.tif")}));
    w.btnStartScan_Click();
    EXPECT_EQ(w.exportLabel->text(), QStringLiteral("扫描完成：1页，1张单据"));
}

// A page the program could not store ends the run, and the clerk is told
// which page and why (it used to be counted as stored).
TEST_F(frmMainTest, APageNotStoredEndsTheRunWithAMessage)
{
    WriteScanPages(path("pages.tif"), {10, 20, 30});
    // Page 2 a large one that the "disk" cannot take.
    {
        BillWriter writer(path("big.tif"));
        writer.add(*NoisyPage(), TiffCompression::Deflate, 100);
        writer.commit();
    }
    frmMain w;
    RecordingPrompter prompter;
    w.setScanSource(std::make_unique<ImageFileSource>(QStringList{path("pages.tif"), path("big.tif"), path("pages.tif")}));
    w.optPageNum[0]->setChecked(true);
    w.chkShowScanDlg->setCheckState(Qt::Unchecked);
    {
        FileSizeLimit full(20000);
        w.btnStartScan_Click();
    }
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("扫描没有完成：第4页没能保存：")))
        << prompter.messages[0].text.toStdString();
    EXPECT_EQ(w.lsvModel[1]->count(), 3) << "the three pages before it, and nothing after it";
}

// A scanner whose driver misbehaves, with bounds short enough for a test.
std::unique_ptr<SaneSource> MisbehavingScanner(const QString& fault, const QString& store)
{
    auto source = std::make_unique<SaneSource>(store);
    SaneSource::Limits limits;
    limits.search = std::chrono::seconds(20);
    limits.open = std::chrono::seconds(20);
    limits.noAnswer = std::chrono::milliseconds(1500);
    limits.patience = std::chrono::milliseconds(500);
    source->setLimits(limits);
    source->chooseDevice(QStringLiteral("misbehave:") + fault);
    return source;
}

// A driver that crashes or stops answering in the middle of a run: the run
// ends with a message naming the scanner and the page, the page read before
// is stored, the page cut off is counted to be scanned again, and the window
// scans again with a sound driver. Closed while a driver hangs, the window
// closes at once.
TEST_F(frmMainTest, ADriverThatCrashesOrHangsEndsTheRunAndTheWindowGoesOn)
{
    MisbehavingDriver driver;
    frmMain w;
    w.show();
    w.optPageNum[0]->setChecked(true);
    w.chkShowScanDlg->setCheckState(Qt::Unchecked);
    w.setScanSource(MisbehavingScanner(QStringLiteral("crash-read"), path("scanner.ini")));
    RecordingPrompter prompter;
    struct Case {
        const char *fault, *message;
    };
    int bills = 0;
    for (const Case& c :
         {Case{"crash-read", "扫描没有完成：扫描仪“misbehave:crash-read”的驱动程序在第2页意外退出（信号11），扫描已停止"},
          Case{"hang-read", "扫描没有完成：扫描仪“misbehave:hang-read”在第2页没有应答，扫描已停止"}}) {
        SCOPED_TRACE(c.fault);
        w.scanSource()->chooseDevice(QStringLiteral("misbehave:") + c.fault);
        prompter.messages.clear();
        w.btnStartScan_Click();
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_TRUE(prompter.messages[0].text.startsWith(QString::fromUtf8(c.message)))
            << prompter.messages[0].text.toStdString();
        EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("另有1页已扫描但没有保存")))
            << prompter.messages[0].text.toStdString();
        EXPECT_EQ(w.exportLabel->text(), QStringLiteral("扫描没有完成，已保存：1页，1张单据")) << "as the message says";
        EXPECT_EQ(w.lsvModel[1]->count(), ++bills) << "the page read before is stored";
        EXPECT_TRUE(w.FrameScan->isEnabled());
    }
    w.scanSource()->chooseDevice(QStringLiteral("misbehave:sound"));
    prompter.messages.clear();
    w.btnStartScan_Click();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(w.lsvModel[1]->count(), bills + 3);
    EXPECT_EQ(w.lastRun().statusText(), QStringLiteral("扫描完成：3页，3张单据"));

    // Closed while the driver hangs: the window closes within a moment.
    w.scanSource()->chooseDevice(QStringLiteral("misbehave:hang-read"));
    QElapsedTimer took;
    took.start();
    QTimer::singleShot(300, &w, [&w] { w.close(); });
    w.btnStartScan_Click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_TRUE(QFileInfo::exists(gIniFile)) << "the settings were saved";
}

// Another program (billscan-cli, a second process) adds and removes bills
// while the window is open: the lists follow the folder, and no row is left
// for a bill that went.
TEST_F(frmMainTest, TheListsFollowTheBatchFolder)
{
    writeBill(QStringLiteral("A.tif"));
    writeBill(QStringLiteral("B.tif"));
    frmMain w;
    RecordingPrompter prompter;
    ASSERT_EQ(w.lsvModel[0]->count(), 2);
    const auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    };
    QFile::remove(gBatchFolder + QStringLiteral("/A.tif"));
    writeBill(QStringLiteral("u.fs"));
    EXPECT_TRUE(waitFor([&] { return w.lsvModel[0]->count() == 1 && w.lsvModel[1]->count() == 1; }));
    EXPECT_EQ(w.lsvModel[0]->rows()[0].text, QStringLiteral("B"));
    EXPECT_TRUE(prompter.messages.empty()) << "no error for a bill that left";
}

// While another program changes the batch, a scan (or an export) is not
// started: the clerk is told why.
TEST_F(frmMainTest, AScanWaitsForTheBatchsLock)
{
    WriteScanPages(path("one.tif"), {10});
    frmMain w;
    RecordingPrompter prompter;
    w.setScanSource(std::make_unique<ImageFileSource>(QStringList{path("one.tif")}));
    BatchLock other(gBatchFolder);
    ASSERT_TRUE(other.locked());
    w.btnStartScan_Click();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("单据目录正在被另一个程序使用")));
    EXPECT_EQ(w.lsvModel[1]->count(), 0) << "nothing scanned";
    EXPECT_FALSE(w.scanning());
    w.btnCommit_Click();
    EXPECT_EQ(prompter.messages.size(), 2u);
    EXPECT_FALSE(w.exporting());
}

TEST_F(frmMainTest, ScanFailuresAreLoggedAndThePanelComesBack)
{
    frmMain w;
    RecordingPrompter prompter;
    w.setScanSource(std::make_unique<ImageFileSource>());   // nothing to scan: open fails
    w.chkShowScanDlg->setCheckState(Qt::Unchecked);
    w.btnStartScan_Click();
    EXPECT_TRUE(logText().contains(QStringLiteral("[ScanView]:StartScan-Err:")));
    EXPECT_TRUE(w.FrameScan->isEnabled());
    ASSERT_EQ(prompter.messages.size(), 1u) << "not silence";
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("扫描没有完成：")));

    WriteScanPages(path("one.tif"), {10});
    w.setScanSource(std::make_unique<ImageFileSource>(QStringList{path("one.tif")}));
    w.cboDPI->setCurrentIndex(-1);
    w.btnStartScan_Click();
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("ScanView:SetTwainPRO1CapOut-Err:类型不匹配 eType=11 value=\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("ScanView:SetTwainPRO1CapOut-Err:类型不匹配 eType=12 value=\n")));
    EXPECT_EQ(w.lsvModel[1]->count(), 1) << "the run went on at the scanner's own resolution";
}

} // namespace billscan::test

namespace billscan::test {

// The pop-up menu, the number entry and the two delete commands, as the
// operator reaches them in the window.
TEST_F(frmMainTest, ListEditingFromTheWindow)
{
    QDir().mkpath(gBatchFolder);
    {
        frmMain w;
        w.lsvBill_MouseUp(0, Qt::RightButton, {5, 5});
        EXPECT_FALSE(w.mnuBillAction->isVisible()) << "an empty list shows no menu";
    }

    writeBill(QStringLiteral("a.tif"));
    writeBill(QStringLiteral("b.tif"));
    writeBill(QStringLiteral("u.fs"));
    frmMain w;
    RecordingPrompter prompter;
    w.tabMain->setCurrentIndex(1);
    w.lsvBill[1]->selectionModel()->clear();
    w.lsvBill_MouseUp(1, Qt::RightButton, {5, 5});
    EXPECT_TRUE(w.mnuBillAction->isVisible());
    EXPECT_FALSE(w.mnuDelete->isEnabled()) << "no selected row";
    EXPECT_TRUE(w.mnuDeleteAll->isEnabled());
    w.mnuBillAction->hide();

    // The number entry renumbers the selected unrecognised bill and rebuilds the lists.
    w.LoadBatch();
    w.txtNewBillNo->setText(QStringLiteral("888"));
    prompter.answers = {MessageAnswer::Yes};
    w.btnSaveBillNo->click();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("是否将未识别列表中单据【u】 修改为新单号【888】？"));
    EXPECT_EQ(w.lsvModel[1]->count(), 0);
    ASSERT_EQ(w.lsvModel[0]->count(), 3);
    EXPECT_EQ(w.sBarPanels[3]->text(), QStringLiteral("3"));
    EXPECT_TRUE(w.txtNewBillNo->text().isEmpty()) << "ready for the next bill's number";

    // Deleting the selected bill removes its row, no other row is selected,
    // the counts follow and the viewer lets go of the bill.
    w.tabMain->setCurrentIndex(0);
    w.LoadBatch();
    const QString shown = w.ImgView->sourceFile();
    w.lsvBill_MouseUp(0, Qt::RightButton, {5, 5});
    ASSERT_TRUE(w.mnuDelete->isEnabled());
    w.mnuDelete->trigger();
    w.mnuBillAction->hide();
    EXPECT_EQ(w.lsvModel[0]->count(), 2);
    EXPECT_FALSE(w.SelectedRow(0).has_value());
    EXPECT_EQ(w.sBarPanels[1]->text(), QStringLiteral("2"));
    EXPECT_EQ(w.sBarPanels[3]->text(), QStringLiteral("2"));
    EXPECT_TRUE(w.ImgView->sourceFile().isEmpty());
    EXPECT_FALSE(w.ImgView->page());
    EXPECT_FALSE(QFileInfo::exists(shown));
    EXPECT_TRUE(QFileInfo::exists(path("xdg/Trash/files/") + QFileInfo(shown).fileName()));

    w.mnuDeleteAll->trigger();
    EXPECT_EQ(w.lsvModel[0]->count(), 0);
    EXPECT_EQ(w.sBarPanels[1]->text(), QStringLiteral("0"));
    EXPECT_TRUE(QDir(gBatchFolder).isEmpty());

    // A delete can be taken back: the status bar says how many went, and
    // "撤销" puts them back under their names, byte for byte.
    EXPECT_EQ(w.exportLabel->text(), QStringLiteral("已将2张单据移到回收站"));
    ASSERT_FALSE(w.btnUndoDelete->isHidden());
    w.btnUndoDelete->click();
    EXPECT_TRUE(w.btnUndoDelete->isHidden());
    EXPECT_EQ(w.lsvModel[0]->count(), 2);
    EXPECT_EQ(QDir(gBatchFolder).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(w.exportLabel->text(), QStringLiteral("已从回收站放回2张单据"));
    EXPECT_TRUE(QDir(path("xdg/Trash/info")).entryList({QStringLiteral("*.tif.trashinfo")}).size() == 1)
        << "the bill deleted alone before stays in the trash";

    // The Delete key on the list (its shortcut) deletes the selected row; the
    // next change of the batch ends the offer to take the earlier one back.
    w.LoadBatch();
    w.lsvBill[0]->setFocus();
    for (QShortcut* sc : w.lsvBill[0]->findChildren<QShortcut*>())
        emit sc->activated();
    EXPECT_EQ(w.lsvModel[0]->count(), 1);
    EXPECT_FALSE(w.btnUndoDelete->isHidden());
    w.mnuDeleteAll->trigger();
    EXPECT_EQ(w.exportLabel->text(), QStringLiteral("已将1张单据移到回收站")) << "the last delete only";
}

namespace {

void typeInto(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

void pressEnter(QWidget* widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

} // namespace

// A list that takes the focus has a current row that nobody selected: it is
// neither shown nor asked about. Both lists show rows of one height.
TEST_F(frmMainTest, OnlyASelectedRowIsTheOperatorsChoice)
{
    writeBill(QStringLiteral("12345.tif"));
    writeBill(QStringLiteral("未识别1314030700.fs"));
    frmMain w;
    w.show();
    RecordingPrompter prompter;
    const QString recognised = w.ImgView->sourceFile();
    w.lsvBill[1]->selectionModel()->setCurrentIndex(w.lsvModel[1]->index(0, 0), QItemSelectionModel::NoUpdate);
    w.tabMain->setCurrentIndex(1);
    EXPECT_EQ(w.ImgView->sourceFile(), recognised);
    EXPECT_FALSE(w.SelectedRow(1).has_value());
    w.txtNewBillNo->setText(QStringLiteral("888"));
    w.btnSaveBillNo->click();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("请选择未识别的单据，然后再修改单号！"));
    EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/未识别1314030700.fs")));

    // Chinese names in one list, digits in the other.
    const int heights[2] = {w.lsvBill[0]->visualRect(w.lsvModel[0]->index(0, 0)).height(),
                            w.lsvBill[1]->visualRect(w.lsvModel[1]->index(0, 0)).height()};
    EXPECT_GT(heights[0], 0);
    EXPECT_EQ(heights[0], heights[1]);
}

// Unrecognised bills named from the keyboard alone: after each number and
// Enter (and Enter again for the question) the next bill is shown and the
// empty number box has the focus.
TEST_F(frmMainTest, UnrecognisedBillsAreNamedOneAfterAnotherByKeys)
{
    for (const char* name : {"u1.fs", "u2.fs", "u3.fs"})
        writeBill(QString::fromLatin1(name));
    frmMain w;
    w.show();
    RecordingPrompter prompter;
    w.tabMain->setCurrentIndex(1);
    w.lsvBill[1]->setCurrentIndex(w.lsvModel[1]->index(0, 0));
    emit w.lsvBill[1]->doubleClicked(w.lsvModel[1]->index(0, 0));
    const char* next[] = {"u2.fs", "u3.fs", nullptr};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(w.focusWidget(), w.txtNewBillNo);
        EXPECT_TRUE(w.txtNewBillNo->text().isEmpty());
        prompter.answers = {MessageAnswer::Yes};
        typeInto(w.focusWidget(), QStringLiteral("N%1").arg(k + 1));
        pressEnter(w.focusWidget());
        EXPECT_TRUE(QFileInfo::exists(gBatchFolder + QStringLiteral("/N%1.tif").arg(k + 1)));
        EXPECT_EQ(w.lsvModel[1]->count(), 2 - k);
        if (next[k]) {
            EXPECT_TRUE(w.ImgView->sourceFile().endsWith(QString::fromLatin1(next[k])))
                << w.ImgView->sourceFile().toStdString();
            EXPECT_EQ(w.SelectedRow(1), 0);
        }
    }
    EXPECT_EQ(w.focusWidget(), w.txtNewBillNo);
    EXPECT_EQ(prompter.messages.size(), 3u);
}

} // namespace billscan::test

namespace billscan::test {

// Runs the list commands from inside an export's completion message, as a
// click between two exported bills would.
class EditingDuringExportPrompter : public RecordingPrompter {
public:
    frmMain* window = nullptr;
    MessageAnswer show(const Message& m) override
    {
        if (window && window->exporting()) {
            window->txtNewBillNo->setText(QStringLiteral("999"));
            window->btnSaveBillNo_Click();
            window->mnuDelete_Click();
            window->mnuDeleteAll_Click();
        }
        return RecordingPrompter::show(m);
    }
};

TEST_F(frmMainTest, ListCommandsWaitForTheExport)
{
    writeBill(QStringLiteral("A.tif"));
    writeBill(QStringLiteral("u.fs"));
    frmMain w;
    w.tabMain->setCurrentIndex(1);
    w.LoadBatch();
    EditingDuringExportPrompter prompter;
    prompter.window = &w;
    prompter.answers = {MessageAnswer::Ok, MessageAnswer::Yes};
    w.txtSaveFolder->setPlainText(path("exported"));
    w.btnCommit_Click();
    EXPECT_EQ(QDir(gBatchFolder).entryList(QDir::Files), QStringList{QStringLiteral("u.fs")});
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, QStringLiteral("导出单据完成！"));
}

} // namespace billscan::test

namespace billscan::test {

// A scanner search or an open that does not answer (a network scanner gone
// quiet, a driver stuck in its open): the window keeps painting, after 0.3 s
// a box says what it waits for, and its "取消" gives up waiting; closing the
// window gives up too and closes it. The next call starts afresh.
TEST_F(frmMainTest, AScannerCallThatHangsCanBeGivenUpOrClosed)
{
    MisbehavingDriver driver;
    for (const bool duringOpen : {false, true}) {
        for (const bool byClosing : {false, true}) {
            SCOPED_TRACE(std::string(duringOpen ? "open" : "search") + (byClosing ? ", closed" : ", cancelled"));
            driver.hangListing(false);
            auto w = std::make_unique<frmMain>();
            w->show();
            w->setScanSource(MisbehavingScanner(QStringLiteral("hang-open"), path("scanner.ini")));
            driver.hangListing(!duringOpen);
            w->chkShowScanDlg->setCheckState(Qt::Unchecked);
            RecordingPrompter prompter;
            bool offered = false;
            w->chooseScanner = [&](const QStringList&, const QString&) {
                offered = true;
                return QString();
            };
            bool painted = false;
            QTimer::singleShot(50, [&] { painted = true; });
            bool boxShown = false;
            QTimer giveUp;
            QObject::connect(&giveUp, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                boxShown = true;
                if (byClosing)
                    w->close();
                else
                    box->cancel();
            });
            giveUp.start(100);
            QElapsedTimer took;
            took.start();
            if (duringOpen)
                w->btnStartScan_Click();
            else
                w->btnSelectScanner_Click();
            giveUp.stop();
            EXPECT_LT(took.elapsed(), 5000);
            EXPECT_TRUE(painted) << "window events ran while waiting";
            EXPECT_TRUE(boxShown);
            EXPECT_FALSE(offered);
            EXPECT_FALSE(w->scanning());
            if (byClosing) {
                EXPECT_FALSE(w->isVisible());
                EXPECT_TRUE(prompter.messages.empty());
                continue;
            }
            if (duringOpen) {
                ASSERT_EQ(prompter.messages.size(), 1u);
                EXPECT_EQ(prompter.messages[0].text, QStringLiteral("扫描没有完成：已取消等待扫描仪"));
            }
            // The next run starts a fresh worker and scans.
            driver.hangListing(false);
            prompter.messages.clear();
            w->scanSource()->chooseDevice(QStringLiteral("misbehave:sound"));
            w->btnStartScan_Click();
            EXPECT_TRUE(prompter.messages.empty());
            EXPECT_EQ(w->lastRun().statusText(), QStringLiteral("扫描完成：3页，3张单据"));
            w->close();
            EXPECT_FALSE(w->isVisible());
        }
    }
}

} // namespace billscan::test
