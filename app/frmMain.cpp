#include "frmMain.h"

#include "BackgroundPages.h"
#include "Batch.h"
#include "BatchFolder.h"
#include "BatchLock.h"
#include "BillEditing.h"
#include "DoEvents.h"
#include "ExportBills.h"
#include "Failure.h"
#include "FolderPicker.h"
#include "Globals.h"
#include "KeptStores.h"
#include "PageWriters.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "QtEvenRowDelegate.h"
#include "QtScannerWait.h"
#include "QtWaitCursor.h"
#include "QtWrapButton.h"
#include "Settings.h"
#include "WriteLog.h"
#include "ZoomText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QFileSystemWatcher>
#include <QScopeGuard>
#include <QShortcut>
#include <QEventLoop>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <limits>

namespace billscan {

frmMain::frmMain(QWidget* parent) : QWidget(parent)
{
    // What is kept of bills follows the window's changes of them.
    ListenToBillChanges();
    BuildControls();
    chooseScanner = [this](const QStringList& names, const QString& current) -> QString {
        if (names.isEmpty()) {
            ShowMessage({QStringLiteral("没有找到扫描仪。请检查扫描仪的电源和连接（网络扫描仪请检查网络），然后再试。"),
                         QStringLiteral("提醒"), MessageIcon::Information, MessageButtons::Ok});
            return {};
        }
        bool ok = false;
        const QString item = QInputDialog::getItem(this, QStringLiteral("选择扫描仪"), QStringLiteral("扫描仪："), names,
                                                   std::max<int>(0, int(names.indexOf(current))), false, &ok);
        return ok ? item : QString();
    };
    FollowBatchFolder();
    Form_Load();
}

frmMain::~frmMain() = default;

void frmMain::FollowBatchFolder()
{
    // Another program (billscan-cli, a second process) changes the batch
    // folder: the lists follow it, so that no row stands for a bill that
    // left. The window's own commands rebuild the lists themselves; a change
    // is looked at once things are quiet, and only a listing that differs
    // from the lists rebuilds them.
    batchWatcher_ = new QFileSystemWatcher(this);
    batchSettle_ = new QTimer(this);
    batchSettle_->setSingleShot(true);
    batchSettle_->setInterval(300);
    connect(batchWatcher_, &QFileSystemWatcher::directoryChanged, batchSettle_, qOverload<>(&QTimer::start));
    connect(batchSettle_, &QTimer::timeout, this, [this] {
        if (scanning_ || exporting_ || closeRequested_ || gBatchFolder.isEmpty()) {
            batchSettle_->start();   // looked at again once the command has ended
            return;
        }
        try {
            const BatchListing now = ListBatchFolder(gBatchFolder);
            if (!lsvModel[0]->showsSameBills(now.recognised) || !lsvModel[1]->showsSameBills(now.unrecognised))
                LoadBatch();
        } catch (const std::exception& e) {
            WriteLog(QStringLiteral("FollowBatchFolder-Err:") + DescribeForLog(e), QStringLiteral("frmMain"));
        }
    });
}

QAction* frmMain::tlPageButton(const QString& key) const
{
    for (QAction* a : tlPage->actions())
        if (!key.isEmpty() && a->objectName() == key)
            return a;
    return nullptr;
}

void frmMain::UpdatePageIndicator()
{
    // An empty viewer offers nothing to act on, so the buttons say so. The
    // "保存" box is a setting for the next turn and can be set any time.
    const bool shown = !ImgView->sourceFile().isEmpty();
    for (QAction* a : tlPage->actions())
        a->setEnabled(shown || tlPage->widgetForAction(a) == chkRotateSave);
    cboZoom->setEnabled(shown);
    lblPage->setText(shown ? QStringLiteral("%1/%2").arg(ImgView->pageNumber()).arg(PageCount()) : QString());
}

void frmMain::tlPage_ButtonClick(QAction* button)
{
    if (!button || ImgView->sourceFile().isEmpty())
        return;
    const QString key = button->objectName();
    static const QStringList toolKeys = {QStringLiteral("opNone"),    QStringLiteral("opHand"),
                                         QStringLiteral("opSelectEyeBall"), QStringLiteral("opZoomIn"),
                                         QStringLiteral("opZoomOut"), QStringLiteral("opZoomRect")};
    static const MouseTool tools[] = {MouseTool::None,   MouseTool::Hand,    MouseTool::Magnifier,
                                      MouseTool::ZoomIn, MouseTool::ZoomOut, MouseTool::ZoomRect};
    try {
        if (key == QLatin1String("PrePage")) {
            ShowPrevPage();
        } else if (key == QLatin1String("NextPage")) {
            ShowNextPage();
        } else if (key == QLatin1String("ZoomIn")) {
            ImgView->setZoomFactor(ImgView->zoomFactor() * kZoomInStep);
            cboZoom->setCurrentText(GetZoomText());
        } else if (key == QLatin1String("ZoomOut")) {
            ImgView->setZoomFactor(ImgView->zoomFactor() * kZoomOutStep);
            cboZoom->setCurrentText(GetZoomText());
        } else if (key == QLatin1String("FitToWidth")) {
            ImgView->fit(FitMode::PageWidth);
            cboZoom->setCurrentText(GetZoomText());
        } else if (key == QLatin1String("FitToALL")) {
            ImgView->fit(FitMode::WholePage);
            cboZoom->setCurrentText(GetZoomText());
        } else if (key == QLatin1String("Left90") || key == QLatin1String("Right90")) {
            ImgView->rotate(key == QLatin1String("Left90") ? 90 : -90);
            if (chkRotateSave->isChecked())
                SaveRotation();
        } else if (const qsizetype t = toolKeys.indexOf(key); t >= 0) {
            for (const QString& other : toolKeys)
                if (other != key)
                    if (QAction* a = tlPageButton(other))
                        a->setChecked(false);
            ImgView->setMouseTool(tools[t]);
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("frmMain-tlPage_ButtonClick-Err:") + Describe(e), gAppTitle);
    }
}

void frmMain::SaveRotation()
{
    // Not while a scan or an export works on the batch's files. With no row
    // selected in the list on show, the viewer still shows a bill of the
    // other list: the turn stays on screen only.
    const int i = VisibleListIndex();
    const std::optional<int> row = SelectedRow(i);
    if (scanning_ || exporting_ || !row)
        return;
    const std::unique_ptr<BatchLock> lock = LockBatch();
    if (!lock)
        return;
    const QString file = BillFilePath(gBatchFolder, i, lsvModel[i]->text(*row));
    QtWaitCursor wait;   // half a second for a colour page stored as pixels
    try {
        ImgView->saveTurns(file, [&](int page, int turns) { Batch(gBatchFolder).turnPage(file, page, turns); });
        QueueInBackground(file);
        lsvModel[i]->setRowSize(*row, RowSizeKB(QFileInfo(file).size()));
    } catch (const Failure& e) {
        WriteLog(QStringLiteral("mdlImageProcess-SaveToTIFF-") + e.description() + QStringLiteral(" ImgControl.ImagError =")
                     + QString::number(e.code()),
                 gAppTitle);
    }
}

void frmMain::cboZoom_Choose(const QString& text)
{
    if (ImgView->sourceFile().isEmpty())
        return;
    if (const std::optional<double> zoom = ParseZoomText(text))
        ImgView->setZoomFactor(*zoom);
    cboZoom->setCurrentText(GetZoomText());
}

void frmMain::ShowPage(int page)
{
    if (page != ImgView->pageNumber())
        StepToPage(page);
}

void frmMain::ShowPrevPage()
{
    const int p = ImgView->pageNumber();
    if (p > 1)
        StepToPage(p - 1);
}

void frmMain::ShowNextPage()
{
    const int p = ImgView->pageNumber();
    if (p < PageCount())
        StepToPage(p + 1);
}

void frmMain::StepToPage(int page)
{
    if (page < 1)
        return;
    QtWaitCursor wait;
    try {
        const QString file = ImgView->sourceFile();
        ImgView->setPageNumber(page);
        ImgView->setSourceFile(file);
        ImgView->fit(FitMode::WholePage);
    } catch (const std::exception& e) {
        // A failed step leaves the viewer as the control left it; the
        // operator sees that, and the log says why.
        WriteLog(QStringLiteral("frmMain-ShowPage-Err:") + DescribeForLog(e), gAppTitle);
    }
}

std::int16_t frmMain::PageCount()
{
    // The viewer counted the pages of its file once, as it loaded the page.
    const int n = ImgView->pageCount();
    if (n > 0 && n <= std::numeric_limits<std::int16_t>::max())
        return std::int16_t(n);
    WriteLog(QStringLiteral("frmMain-PageCount-Err:")
                 + (n > 0 ? ImgView->sourceFile() + QStringLiteral(": Overflow") : ImgView->pagesCounted().reason()),
             gAppTitle);
    return 0;
}

std::int16_t frmMain::TifPagesCount(const QString& sFilePath)
{
    return billscan::TifPagesCount(sFilePath);
}

QString frmMain::GetZoomText() const
{
    return FormatZoomText(ImgView->zoomFactor());
}

void frmMain::ApplyLayout()
{
    const MainLayout& l = layout_;
    place(FrameScan, l.FrameScan);
    place(frameSave, l.frameSave);
    place(txtSaveFolder, l.txtSaveFolder);
    place(btnSelectFolder, l.btnSelectFolder);
    place(FrameOutput, l.FrameOutput);
    place(btnCommit, l.btnCommit);
    place(chkSearchablePdf, l.chkSearchablePdf);
    place(tabMain, l.tabMain);
    place(lsvBill[0], l.lsvBill0);
    place(lsvBill[1], l.lsvBill1);
    place(picMain, l.picMain);
    place(FrameNewBillNo, l.FrameNewBillNo);
    place(tlPage, l.tlPage);
    place(ImgView, l.ImgView);
    const int barHeight = TwipsToPixels(l.sBarMainHeight);
    sBarMain->setGeometry(0, height() - barHeight, width(), barHeight);
}

void frmMain::Form_Load()
{
    try {
        gAppTitle = kAppTitle;
        gBatchFolder = BatchFolderIn(gProgramFolder);
        setWindowTitle(gAppTitle);
        LoadSettings();
        LoadBatch();
        tabMain_Click();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Form_Load Err:") + Describe(e), QStringLiteral("frmMain"));
    }
}

void frmMain::Form_Resize()
{
    if (isMinimized())
        return;
    ArrangeMain(layout_, PixelsToTwips(width()), PixelsToTwips(height()));
    ApplyLayout();
}

void frmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // Closing while an export runs would leave the process exporting with no
    // window. The export stops after the bill in hand; btnCommit_Click then
    // closes the window again.
    if (exporting_) {
        closeRequested_ = true;
        exportLabel->setText(QStringLiteral("正在结束导出，请稍候……"));
        event->ignore();
        return;
    }
    // Likewise during a scan: the run ends after the page in hand (a scanner
    // that does not answer is left behind after a few seconds), the pages
    // already read are stored, and btnStartScan_Click closes the window
    // again. While the scanners are listed the list is not offered.
    if (scanning_ || searching_) {
        closeRequested_ = true;
        RequestStopScan();
        event->ignore();
        return;
    }
    SaveSettings();
    event->accept();
}

bool frmMain::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        ImgView->fit(FitMode::WholePage);
    return QWidget::event(event);
}

void frmMain::optPageNum_Click(int index)
{
    mPageNums = index == 0 ? 1 : 2;
    chkDropBlankBack->setEnabled(index == 1);
}

void frmMain::LoadSettings()
{
    LoadedSettings s;
    auto apply = [&] {
        if (s.scanType)
            cboScanType->setCurrentIndex(kScanTypeItems.indexOf(*s.scanType));
        if (s.dpi)
            cboDPI->setCurrentIndex(kDpiItems.indexOf(*s.dpi));
        if (s.showScanDlg)
            chkShowScanDlg->setCheckState(CheckStateFromValue(*s.showScanDlg));
        if (s.autoIO)
            chkAutoIO->setCheckState(CheckStateFromValue(*s.autoIO));
        if (s.commitFolder)
            txtSaveFolder->setPlainText(*s.commitFolder);
        if (s.pageNums) {
            mPageNums = *s.pageNums;
            optPageNum[*s.pageNums == 1 ? 0 : 1]->setChecked(true);
            optPageNum_Click(*s.pageNums == 1 ? 0 : 1);
        }
        if (s.ocrLeft)
            mOcrLeft = *s.ocrLeft;
        if (s.ocrTop)
            mOcrTop = *s.ocrTop;
        if (s.ocrLeft300)
            mOcrLeft300 = *s.ocrLeft300;
        if (s.ocrTop300)
            mOcrTop300 = *s.ocrTop300;
        if (s.compression)
            optCompression[*s.compression]->setChecked(true);
        if (s.outputType)
            optOutput[*s.outputType]->setChecked(true);
        if (s.dropBlankBack)
            chkDropBlankBack->setChecked(*s.dropBlankBack == 1);
        if (s.searchablePdf)
            chkSearchablePdf->setChecked(*s.searchablePdf == 1);
        chkSearchablePdf->setEnabled(SearchableOutput());
    };
    try {
        billscan::LoadSettings(gIniFile, s);
    } catch (const std::exception&) {
        apply();   // the keys before the bad one; Form_Load logs why
        throw;
    }
    apply();
}

void frmMain::SaveSettings()
{
    SettingsSnapshot s;
    s.scanType = cboScanType->currentIndex() >= 0 ? cboScanType->currentText() : QString();
    s.dpi = cboDPI->currentIndex() >= 0 ? cboDPI->currentText() : QString();
    s.showScanDlg = ValueFromCheckState(chkShowScanDlg->checkState());
    s.autoIO = ValueFromCheckState(chkAutoIO->checkState());
    s.commitFolder = txtSaveFolder->toPlainText();
    s.compression = optCompression[0]->isChecked() ? 0 : optCompression[1]->isChecked() ? 1 : -1;
    s.outputType = optOutput[0]->isChecked() ? 0 : optOutput[1]->isChecked() ? 1 : optOutput[3]->isChecked() ? 3 : -1;
    s.pageNums = mPageNums;
    s.dropBlankBack = chkDropBlankBack->isChecked() ? 1 : 0;
    s.searchablePdf = chkSearchablePdf->isChecked() ? 1 : 0;
    s.ocrLeft = mOcrLeft;
    s.ocrTop = mOcrTop;
    billscan::SaveSettings(gIniFile, s);
}

int frmMain::VisibleListIndex() const
{
    return tabMain->currentIndex() == 0 ? 0 : 1;
}

std::optional<int> frmMain::SelectedRow(int index) const
{
    const QItemSelectionModel* selection = lsvBill[index]->selectionModel();
    const QModelIndex cur = selection->currentIndex();
    if (!cur.isValid() || !selection->isRowSelected(cur.row(), QModelIndex()))
        return std::nullopt;
    return cur.row();
}

void frmMain::SelectRow(int index, int row)
{
    selecting_ = true;
    lsvBill[index]->setCurrentIndex(lsvModel[index]->index(row, 0));
    selecting_ = false;
}

void frmMain::LoadBatch()
{
    QtWaitCursor wait;
    try {
        ClearAll();
        if (!gBatchFolder.isEmpty()) {
            const int i = VisibleListIndex();
            BatchListing listing = PrepareBatchFolder(gBatchFolder);
            lsvModel[0]->setRows(std::move(listing.recognised));
            lsvModel[1]->setRows(std::move(listing.unrecognised));
            if (lsvModel[i]->count() > 0) {
                SelectRow(i, 0);
                lsvBill_ItemClick(i, 0);
            }
            SetStateBar();
            QueueBatchInBackground();
            if (batchWatcher_ && !batchWatcher_->directories().contains(gBatchFolder))
                batchWatcher_->addPath(gBatchFolder);
        }
        if (lsvModel[0]->count() == 0 && lsvModel[1]->count() == 0)
            ClearAll();
    } catch (const std::exception& e) {
        ClearAll();
        WriteLog(QStringLiteral("LoadBatch Err:") + Describe(e), QStringLiteral("frmMain"));
    }
}

void frmMain::ClearAll()
{
    try {
        lsvModel[0]->clear();
        lsvModel[1]->clear();
        ImgView->setSourceFile(QString());
        ImgView->clearPicture();
        SetStateBar();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("ClearAll-Err:") + Describe(e), gAppTitle + QStringLiteral("[ScanView]"));
    }
}

void frmMain::SetStateBar()
{
    try {
        const int recognised = lsvModel[0]->count();
        const int unrecognised = lsvModel[1]->count();
        sBarPanels[1]->setText(QString::number(recognised + unrecognised));
        sBarPanels[3]->setText(QString::number(recognised));
        sBarPanels[5]->setText(QString::number(unrecognised));
        sBarMain->repaint();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("SetStateBar Err:") + Describe(e), QStringLiteral("frmMain"));
    }
}

void frmMain::tabMain_Click()
{
    const int i = VisibleListIndex();
    lsvBill[i]->show();
    lsvBill[1 - i]->hide();
    lsvBill_ItemClick(i, SelectedRow(i));
}

void frmMain::lsvBill_ItemClick(int index, std::optional<int> row)
{
    QtWaitCursor wait;
    if (!row || *row < 0 || *row >= lsvModel[index]->count())
        return;
    ImgView->setSourceFile(QString());
    ImgView->setPageNumber(1);
    ImgView->setSourceFile(BillFilePath(gBatchFolder, index, lsvModel[index]->text(*row)));
    ImgView->fit(FitMode::WholePage);
}

// The list commands move and delete bill files: not while a scan writes
// into the batch folder or an export walks it.
void frmMain::btnSaveBillNo_Click()
{
    if (scanning_ || exporting_)
        return;
    const int i = VisibleListIndex();
    std::optional<QString> row;
    if (const std::optional<int> r = SelectedRow(i))
        row = lsvModel[i]->text(*r);
    const std::unique_ptr<BatchLock> lock = LockBatch();
    if (!lock)
        return;
    const RenumberResult result = RenumberBill(gBatchFolder, i, row, txtNewBillNo->text());
    if (result == RenumberResult::Refused) {
        // Typed again at once: the refused number is selected.
        txtNewBillNo->setFocus(Qt::OtherFocusReason);
        txtNewBillNo->selectAll();
        return;
    }
    if (result != RenumberResult::Renamed && result != RenumberResult::Unchanged)
        return;
    const std::optional<int> was = SelectedRow(i);
    LoadBatch();
    if (i == 1 && result == RenumberResult::Renamed) {
        // Unrecognised bills are named one after the other from the
        // keyboard: the next one is shown, and the box waits for its number.
        if (was && *was > 0 && lsvModel[1]->count() > 0) {
            const int next = std::min(*was, lsvModel[1]->count() - 1);
            SelectRow(1, next);
            lsvBill_ItemClick(1, next);
        }
        txtNewBillNo->clear();
        txtNewBillNo->setFocus(Qt::OtherFocusReason);
    }
}

void frmMain::lsvBill_MouseUp(int index, Qt::MouseButton button, const QPoint& pos)
{
    if (scanning_ || exporting_ || button != Qt::RightButton || lsvModel[index]->count() == 0)
        return;
    mnuDelete->setEnabled(SelectedRow(index).has_value());
    mnuDeleteAll->setEnabled(true);
    mnuBillAction->popup(lsvBill[index]->viewport()->mapToGlobal(pos));
}

void frmMain::mnuDelete_Click()
{
    if (scanning_ || exporting_)
        return;
    const int i = VisibleListIndex();
    const std::optional<int> row = SelectedRow(i);
    if (!row)
        return;
    const std::unique_ptr<BatchLock> lock = LockBatch();
    std::vector<TrashResult> trashed;
    if (!lock || !DeleteBill(gBatchFolder, i, lsvModel[i]->text(*row),
                             QStringLiteral("frmMain-mnuDelete_Click-"), &trashed))
        return;
    OfferUndo(std::move(trashed));
    // No other row becomes the selected one. The counts follow the disk,
    // and a viewer that showed the bill lets go of it.
    selecting_ = true;
    lsvModel[i]->removeRowAt(*row);
    lsvBill[i]->selectionModel()->clear();
    selecting_ = false;
    SetStateBar();
    if (!ImgView->sourceFile().isEmpty() && !QFileInfo::exists(ImgView->sourceFile())) {
        ImgView->setSourceFile(QString());
        ImgView->clearPicture();
    }
}

void frmMain::mnuDeleteAll_Click()
{
    if (scanning_ || exporting_)
        return;
    const int i = VisibleListIndex();
    const std::vector<QString> rows = lsvModel[i]->texts();
    {
        const std::unique_ptr<BatchLock> lock = LockBatch();
        if (!lock)
            return;
        std::vector<TrashResult> trashed;
        DeleteAllBills(gBatchFolder, i, rows, &trashed);
        OfferUndo(std::move(trashed));
    }
    LoadBatch();
}

void frmMain::OfferUndo(std::vector<TrashResult> trashed)
{
    deleted_ = std::move(trashed);
    if (deleted_.empty()) {
        btnUndoDelete->hide();
        return;
    }
    exportLabel->setText(QStringLiteral("已将%1张单据移到回收站").arg(deleted_.size()));
    exportLabel->show();
    btnUndoDelete->show();
}

void frmMain::btnUndoDelete_Click()
{
    if (scanning_ || exporting_ || deleted_.empty())
        return;
    std::vector<TrashResult> trashed = std::exchange(deleted_, {});
    btnUndoDelete->hide();
    const std::unique_ptr<BatchLock> lock = LockBatch();
    if (!lock)
        return;
    const int restored = RestoreBills(trashed);
    exportLabel->setText(restored == int(trashed.size())
                             ? QStringLiteral("已从回收站放回%1张单据").arg(restored)
                             : QStringLiteral("已从回收站放回%1张单据，另有%2张没能放回（原单号已被占用，见日志）")
                                   .arg(restored)
                                   .arg(int(trashed.size()) - restored));
    LoadBatch();
}

void frmMain::btnSelectFolder_Click()
{
    // The browser opens at the folder the box names, so a clerk who exports
    // next to last time's folder starts there.
    const QString folder =
        BrowseForFolder(this, QStringLiteral("文档包导出路径"), txtSaveFolder->toPlainText().trimmed());
    if (!folder.isEmpty())
        txtSaveFolder->setPlainText(PathAddSlash(folder));
}

void frmMain::btnCommit_Click()
{
    // The export lets window events run between bills; a second click must
    // not start a second export over the same files.
    if (exporting_)
        return;
    const std::unique_ptr<BatchLock> lock = LockBatch();
    if (!lock)
        return;
    exporting_ = true;
    // What cannot be used while the export runs does not look as if it could.
    const std::vector<QWidget*> locked = {btnCommit, FrameNewBillNo, btnStartScan, btnSelectScanner};
    for (QWidget* w : locked)
        w->setEnabled(false);
    // The export does what is missing itself, on both cores, and takes the
    // bills out of the batch: the background work rests meanwhile.
    backgroundPages_.reset();
    const ExportResult result =
        ExportBills(lsvModel[0]->texts(), gBatchFolder, CurrentExportOptions());
    exportProgress->hide();
    exportLabel->hide();
    for (QWidget* w : locked)
        w->setEnabled(true);
    exporting_ = false;
    UpdateBackgroundWork();
    if (closeRequested_) {
        closeRequested_ = false;
        close();   // saves the settings; the process ends with its last window
        return;
    }
    if (result.rebuildLists())
        LoadBatch();
}

ExportOptions frmMain::CurrentExportOptions() const
{
    ExportOptions options;
    options.folderText = txtSaveFolder->toPlainText();
    options.outputType = [this] {
        return optOutput[0]->isChecked() ? OutputType::Pdf
               : optOutput[1]->isChecked() ? OutputType::Tif
               : optOutput[3]->isChecked() ? OutputType::Ofd
                                           : OutputType::Jpg;
    };
    options.twoPagesPerBill = [this] { return optPageNum[1]->isChecked(); };
    options.mediumCompression = [this] { return optCompression[0]->isChecked(); };
    options.searchable = SearchableOutput() && chkSearchablePdf->isChecked();
    options.cancelled = [this] { return closeRequested_; };
    options.progress = [this](int done, int total, const QString& bill) {
        if (done >= total) {
            exportProgress->hide();
            exportLabel->hide();
            return;
        }
        exportProgress->setRange(0, total);
        exportProgress->setValue(done);
        exportProgress->show();
        exportLabel->setText(QStringLiteral("正在导出单据【") + bill + QStringLiteral("】"));
        exportLabel->show();
    };
    options.waiting = [this](const QString& bill, int page) {
        // A clerk who closed the window waits for the bill in hand: the
        // label keeps saying that the export is ending.
        if (!closeRequested_)
            exportLabel->setText(QStringLiteral("正在识别单据【%1】第%2页的文字……").arg(bill).arg(page));
        DoEvents();
    };
    return options;
}

void frmMain::btnSelectScanner_Click()
{
    // Any failure here ends the choice quietly; the next run says what is wrong.
    try {
        CloseScan();
        if (!TwainPRO1)
            return;
        // Looking for network scanners takes seconds; the window keeps
        // painting meanwhile.
        QStringList names;
        {
            QtWaitCursor wait;
            searching_ = true;
            const auto done = qScopeGuard([this] { searching_ = false; });
            names = WhileScannerBusy<QStringList>(this, *TwainPRO1, QStringLiteral("正在查找扫描仪……"),
                                                  [this] { return closeRequested_; },
                                                  [this] { return TwainPRO1->devices(); });
        }
        // Closed while the list was made: no choice is offered to a closing
        // window.
        if (closeRequested_) {
            closeRequested_ = false;
            close();
            return;
        }
        const QString current = TwainPRO1->chosenDevice();
        const QString chosen = chooseScanner ? chooseScanner(names, current) : QString();
        if (!chosen.isEmpty())
            TwainPRO1->chooseDevice(chosen);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("btnSelectScanner_Click-Err:") + DescribeForLog(e), gAppTitle + QStringLiteral("[ScanView]"));
        if (closeRequested_) {
            closeRequested_ = false;
            close();
        }
    }
}

void frmMain::btnStartScan_Click()
{
    if (scanning_) {
        // The second click of a double click on "开始扫描" is no stop.
        if (runStarted_.elapsed() >= QApplication::doubleClickInterval())
            RequestStopScan();
        return;
    }
    if (exporting_)
        return;
    const std::unique_ptr<BatchLock> lock = LockBatch();
    if (!lock)
        return;
    scanning_ = true;
    stopRequested_ = false;
    runStarted_.start();
    // While pages arrive no other command may start, and the bill lists stay
    // as they are until the run has ended. The start button stays enabled:
    // during a run it stops the run.
    std::vector<QWidget*> locked = {frameSave, tabMain, lsvBill[0], lsvBill[1], FrameNewBillNo, tlPage};
    for (QObject* child : FrameScan->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && w != btnStartScan)
            locked.push_back(w);
    }
    for (QWidget* w : locked)
        w->setEnabled(false);
    btnStartScan->setText(QStringLiteral("停止扫描"));
    btnStartScan->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    exportLabel->setText(QStringLiteral("正在扫描……"));
    exportLabel->show();
    ScanBill();
    for (QWidget* w : locked)
        w->setEnabled(true);
    chkDropBlankBack->setEnabled(optPageNum[1]->isChecked());
    btnStartScan->setText(QStringLiteral("开始扫描"));
    btnStartScan->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    btnStartScan->setEnabled(true);
    scanning_ = false;
    exportLabel->setText(lastRun_.statusText());
    // The log alone would leave the operator wondering why nothing came.
    if (const QString message = lastRun_.messageText(); !message.isEmpty() && !closeRequested_)
        ShowMessage({message, QStringLiteral("提醒"), MessageIcon::Critical, MessageButtons::Ok});
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

std::unique_ptr<BatchLock> frmMain::LockBatch()
{
    // A delete can be taken back until the next change of the batch: every
    // change takes the lock.
    if (!deleted_.empty()) {
        deleted_.clear();
        btnUndoDelete->hide();
        exportLabel->hide();
    }
    auto lock = std::make_unique<BatchLock>(gBatchFolder);
    if (lock->locked())
        return lock;
    ShowMessage({lock->refusal().description(), QStringLiteral("提醒"), MessageIcon::Information, MessageButtons::Ok});
    return nullptr;
}

void frmMain::RequestStopScan()
{
    if (!scanning_ || stopRequested_)
        return;
    stopRequested_ = true;
    btnStartScan->setEnabled(false);
    exportLabel->setText(QStringLiteral("正在停止扫描……"));
    if (TwainPRO1)
        TwainPRO1->requestStop();
}

void frmMain::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && scanning_) {
        RequestStopScan();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmMain::ScanBill()
{
    try {
        StartScan();
        CloseScan();
        LoadBatch();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("ScanBill-Err:") + Describe(e), gAppTitle + QStringLiteral("[ScanView]"));
    }
}

ScanSettings frmMain::CurrentScanSettings() const
{
    ScanSettings settings;
    settings.showDialog = chkShowScanDlg->checkState() != Qt::Unchecked;
    settings.dpiText = cboDPI->currentText();
    settings.scanTypeIndex = cboScanType->currentIndex();
    settings.duplex = mPageNums != 1;
    return settings;
}

AssemblyOptions frmMain::CurrentAssemblyOptions() const
{
    AssemblyOptions options;
    options.batchFolder = gBatchFolder;
    options.pagesPerBill = mPageNums;
    options.cleanup = chkAutoIO->checkState() == Qt::Checked;   // greyed does not count
    options.dropBlankBacks = optPageNum[1]->isChecked() && chkDropBlankBack->isChecked();
    options.searchArea = OcrArea{mOcrLeft, mOcrTop, mOcrLeft300, mOcrTop300};
    options.readNumber = barcodeReader;
    options.show = [view = ImgView](PagePtr page) {
        if (page) {
            view->setDib(std::move(page));
        } else {
            view->clearPicture();
            view->refresh();
        }
    };
    return options;
}

void frmMain::StartScan()
{
    lastRun_ = {};
    if (!TwainPRO1) {
        lastRun_.ended = Failure(QStringLiteral("没有可用的扫描仪")).during(QStringLiteral("scan"));
        WriteLog(QStringLiteral("StartScan-Err:") + lastRun_.ended.reason(), gAppTitle + QStringLiteral("[ScanView]"));
        return;
    }
    BillAssembler assembler(CurrentAssemblyOptions());
    RunHooks hooks;
    hooks.pageDone = [this](const PageOutcome& outcome, const RunSummary& run) { TwainPRO1_PostScan(outcome, run); };
    hooks.openWith = [this](const std::function<void()>& open) {
        WhileScannerBusy<void>(this, *TwainPRO1, QStringLiteral("正在连接扫描仪……"), [this] { return closeRequested_; },
                               open);
        // Closed while the scanner was opened: no sheet is fed.
        if (closeRequested_ || stopRequested_)
            throw Failure(QStringLiteral("扫描已取消，没有进纸"));
    };
    lastRun_ = billscan::StartScan(*TwainPRO1, CurrentScanSettings(), assembler, hooks);
}

void frmMain::setScanSource(std::unique_ptr<ScanSource> source)
{
    TwainPRO1 = std::move(source);
    // Between runs a scanner call lets the window paint, and a closing
    // window stops waiting for it.
    if (TwainPRO1)
        TwainPRO1->setWaiting({[] { return QEventLoop::ExcludeUserInputEvents; }, [this] { return closeRequested_; }});
}

void frmMain::CloseScan()
{
    billscan::CloseScan(TwainPRO1.get());
}

void frmMain::LoadScanSetting()
{
    if (TwainPRO1)
        billscan::LoadScanSetting(*TwainPRO1, CurrentScanSettings());
}

void frmMain::SetTwainPRO1CapOut(std::int32_t code, const QString& value)
{
    if (TwainPRO1)
        billscan::SetTwainPRO1CapOut(*TwainPRO1, code, value);
}

void frmMain::TwainPRO1_PostScan(const PageOutcome& outcome, const RunSummary& run)
{
    if (outcome.stored())
        QueueInBackground(outcome.billFile);
    if (stopRequested_)
        return;
    QString text = QStringLiteral("正在扫描：已保存%1页，%2张单据").arg(run.pages).arg(run.bills);
    if (run.droppedBlank > 0)
        text += QStringLiteral("，已去除空白页 %1 页").arg(run.droppedBlank);
    exportLabel->setText(text);
}

bool frmMain::SearchableOutput() const
{
    return optOutput[0]->isChecked() || optOutput[3]->isChecked();
}

void frmMain::UpdateBackgroundWork()
{
    BackgroundPages::Options wanted;
    wanted.pdfJpegFactor = optOutput[0]->isChecked() ? kPdfJpegFactor : 0;
    wanted.readWords = SearchableOutput() && chkSearchablePdf->isChecked();
    if ((wanted.pdfJpegFactor == 0 && !wanted.readWords) || exporting_ || closeRequested_) {
        backgroundPages_.reset();   // stops the page in hand
        return;
    }
    if (backgroundPages_ && backgroundPages_->options().pdfJpegFactor == wanted.pdfJpegFactor
        && backgroundPages_->options().readWords == wanted.readWords)
        return;
    backgroundPages_.reset();
    backgroundPages_ = std::make_unique<BackgroundPages>(std::move(wanted));
    QueueBatchInBackground();
}

void frmMain::QueueInBackground(const QString& billFile)
{
    if (backgroundPages_ && !billFile.isEmpty())
        backgroundPages_->add(billFile);
}

void frmMain::QueueBatchInBackground()
{
    if (!backgroundPages_ || gBatchFolder.isEmpty())
        return;
    std::vector<QString> files;
    for (int i = 0; i < 2; ++i)
        for (const QString& text : lsvModel[i]->texts())
            files.push_back(BillFilePath(gBatchFolder, i, text));
    backgroundPages_->add(files);
    backgroundPages_->forgetPagesOfNoBillWhenIdle(gBatchFolder);
}

} // namespace billscan
