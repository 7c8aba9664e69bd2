#pragma once

#include "BillListModel.h"
#include "ExportBills.h"
#include "ImageView.h"
#include "BillAssembler.h"
#include "ScanRun.h"
#include "ScanSource.h"
#include "Trash.h"
#include "frmMainLayout.h"

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeView;

class QFileSystemWatcher;
class QTimer;

namespace billscan {

class BatchLock;
class BackgroundPages;

// The main window. Holds the controls and the handlers under the names the
// rest of the system uses, and hands the work to the subsystem libraries.
// The controls are built in frmMainControls.cpp, the handlers are in
// frmMain.cpp.
class frmMain : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and runs the load handler. gProgramFolder and
    // gIniFile must be set (InitProgramFolder).
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // --- controls ---------------------------------------------------------
    QGroupBox* FrameScan = nullptr;
    QToolButton* btnSelectScanner = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cboScanType = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* cboDPI = nullptr;
    QCheckBox* chkShowScanDlg = nullptr;
    QCheckBox* chkAutoIO = nullptr;
    QCheckBox* chkSearchablePdf = nullptr;    // "可搜索PDF": PDF exports get a text layer and are PDF/A
    QCheckBox* chkDropBlankBack = nullptr;    // "去除空白背面": enabled with "2页-正反面" only
    QGroupBox* FrameCompression = nullptr;
    std::array<QRadioButton*, 2> optCompression{};
    QGroupBox* FrameSplitPageNum = nullptr;
    std::array<QRadioButton*, 2> optPageNum{};
    QToolButton* btnStartScan = nullptr;
    QGroupBox* frameSave = nullptr;
    QPlainTextEdit* txtSaveFolder = nullptr;
    QPushButton* btnSelectFolder = nullptr;
    QGroupBox* FrameOutput = nullptr;
    std::array<QRadioButton*, 4> optOutput{};   // PDF, TIF, JPG, OFD
    QToolButton* btnCommit = nullptr;
    QTabWidget* tabMain = nullptr;
    std::array<QTreeView*, 2> lsvBill{};
    std::array<BillListModel*, 2> lsvModel{};
    QWidget* picMain = nullptr;
    QGroupBox* FrameNewBillNo = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* txtNewBillNo = nullptr;
    QPushButton* btnSaveBillNo = nullptr;
    QToolBar* tlPage = nullptr;
    QComboBox* cboZoom = nullptr;
    QCheckBox* chkRotateSave = nullptr;       // "保存": a turn is written into the bill file
    QLabel* lblPage = nullptr;                // "page/pages" of the shown bill
    ImageView* ImgView = nullptr;
    QStatusBar* sBarMain = nullptr;
    std::array<QLabel*, 6> sBarPanels{};
    QProgressBar* exportProgress = nullptr;   // shown while an export runs
    QLabel* exportLabel = nullptr;            // the bill being exported
    QPushButton* btnUndoDelete = nullptr;     // "撤销": the bills just deleted back from the trash
    QMenu* mnuBillAction = nullptr;
    QAction* mnuDelete = nullptr;
    QAction* mnuDeleteAll = nullptr;

    // --- fields -----------------------------------------------------------
    std::int16_t mPageNums = 0;
    std::int16_t mOcrLeft = 0, mOcrTop = 0, mOcrLeft300 = 0, mOcrTop300 = 0;

    // --- operations -------------------------------------------------------
    void LoadSettings();
    void SaveSettings();
    void LoadBatch();
    void ClearAll();
    void SetStateBar();
    void tabMain_Click();
    // Shows page 1 of the bill of a list row; no row changes nothing.
    void lsvBill_ItemClick(int index, std::optional<int> row);
    void optPageNum_Click(int index);

    // --- viewer -----------------------------------------------------------
    void ShowPage(int page);   // page of the shown bill, from 1
    void ShowPrevPage();
    void ShowNextPage();
    // Shows page `page` of the bill shown, fitted whole (the page steps).
    void StepToPage(int page);
    // Pages of the shown bill file, as the viewer counted them when it
    // loaded the page; 0 after a failure (logged).
    std::int16_t PageCount();
    // Pages of a TIFF file; 1 after a failure (logged).
    std::int16_t TifPagesCount(const QString& sFilePath);
    QString GetZoomText() const;
    // Every control on show with its place on the screen, state and text, a
    // line each (name, x, y, width, height, enabled, on, text; tab
    // separated), plus an open menu or modal box: lets a script drive and
    // check the real window.
    QString DescribeControls() const;
    // One handler for every toolbar button, told apart by key (objectName).
    void tlPage_ButtonClick(QAction* button);
    // The toolbar button of a key; null for a key the toolbar does not carry.
    QAction* tlPageButton(const QString& key) const;
    void btnSelectFolder_Click();
    void btnCommit_Click();
    // The export as the controls set it, with the status bar's progress.
    ExportOptions CurrentExportOptions() const;
    bool exporting() const { return exporting_; }

    // --- list editing -----------------------------------------------------
    void btnSaveBillNo_Click();
    // A mouse button released over list index at pos (the list's viewport).
    void lsvBill_MouseUp(int index, Qt::MouseButton button, const QPoint& pos);
    void mnuDelete_Click();
    void mnuDeleteAll_Click();
    // Puts the bills of the last delete back (the status bar's "撤销").
    void btnUndoDelete_Click();

    // --- scanning ---------------------------------------------------------
    void btnSelectScanner_Click();
    // Starts a run; during a run (the button then reads "停止扫描") stops it
    // after the page in hand, as Esc does.
    void btnStartScan_Click();
    void ScanBill();
    void StartScan();
    void CloseScan();
    void LoadScanSetting();
    void SetTwainPRO1CapOut(std::int32_t code, const QString& value);
    // Told of each page of a run once it is stored (or could not be).
    void TwainPRO1_PostScan(const PageOutcome& outcome, const RunSummary& run);
    bool scanning() const { return scanning_; }
    ScanSettings CurrentScanSettings() const;
    AssemblyOptions CurrentAssemblyOptions() const;
    // How the last run ended.
    const RunSummary& lastRun() const { return lastRun_; }

    // The scanner; the window starts with none until main gives it one
    // (tests give it an image-file source).
    void setScanSource(std::unique_ptr<ScanSource> source);
    ScanSource* scanSource() const { return TwainPRO1.get(); }
    // Asks the operator to pick one of the scanners (title, names, current);
    // empty when cancelled. Tests replace it.
    std::function<QString(const QStringList&, const QString&)> chooseScanner;
    // Reads the number of a bill's first page in place of the barcode
    // reader (tests).
    std::function<QString(const PagePtr&)> barcodeReader;

    // Index (0 or 1) of the list on show.
    int VisibleListIndex() const;
    // Selected row of a list, if any.
    std::optional<int> SelectedRow(int index) const;

    const MainLayout& layoutTwips() const { return layout_; }
    int TwipsToPixels(int twips) const;
    int PixelsToTwips(int pixels) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Builds the controls frame by frame, each with its handlers connected.
    void BuildControls();
    void BuildScanPanel();
    void BuildExportFrame();
    void BuildBillLists();
    void BuildViewerArea();
    void BuildToolbar();
    void BuildStatusBar();
    // The lists' pop-up menu, their right click and their Delete key.
    void BuildBillMenu();
    void Form_Load();
    void Form_Resize();
    void ApplyLayout();
    void SelectRow(int index, int row);
    void place(QWidget* w, const TwipRect& r);
    void place(QWidget* w, int left, int top, int width, int height);
    void placeLabel(QLabel* w, int left, int top);
    void cboZoom_Choose(const QString& text);
    // Writes the turned page into the bill file of the visible list's
    // selected row and empties the viewer.
    void SaveRotation();
    void UpdatePageIndicator();

    MainLayout layout_;
    bool selecting_ = false;
    bool exporting_ = false;
    bool closeRequested_ = false;   // the window was closed during an export, a scan or a search
    bool searching_ = false;        // the scanners are being listed
    bool scanning_ = false;
    bool stopRequested_ = false;    // the operator stopped the run going on
    QElapsedTimer runStarted_;
    RunSummary lastRun_;
    std::unique_ptr<ScanSource> TwainPRO1;
    void RequestStopScan();
    QFileSystemWatcher* batchWatcher_ = nullptr;
    QTimer* batchSettle_ = nullptr;
    void FollowBatchFolder();
    // The bills of the last delete, until the next change of the batch.
    std::vector<TrashResult> deleted_;
    void OfferUndo(std::vector<TrashResult> trashed);
    // The batch's lock for a command that changes bill files; null, with the
    // operator told, while another program holds it.
    std::unique_ptr<BatchLock> LockBatch();

    // While the export would make PDFs, or "可搜索PDF" is ticked, what the
    // export would spend the clerk's time on is done in the background (the
    // spare core, lowest priority) as bills are stored, turned and listed:
    // the JPEG pages prepared for the PDF, the words read. Not while an
    // export runs: it does what is missing itself, on both cores.
    std::unique_ptr<BackgroundPages> backgroundPages_;
    // Whether the output type chosen takes the words of its pages (PDF, OFD).
    bool SearchableOutput() const;
    // Starts, changes or stops the background work as the controls now ask.
    void UpdateBackgroundWork();
    void QueueInBackground(const QString& billFile);
    void QueueBatchInBackground();

public:
    // For tests: the background worker while there is work for it, else null.
    BackgroundPages* backgroundPages() const { return backgroundPages_.get(); }
};

} // namespace billscan
