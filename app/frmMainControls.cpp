#include "frmMain.h"

#include "QtEvenRowDelegate.h"
#include "QtWrapButton.h"
#include "Settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

// The window's controls, frame by frame, and what each is wired to; the
// handlers they call are in frmMain.cpp, the controls' places in
// frmMainLayout.cpp, their names for the walk in frmMainMap.cpp.

// The icons live in this static library; without a reference from code the
// linker would drop them.
static void InitToolbarIcons()
{
    Q_INIT_RESOURCE(toolbar);
}

namespace billscan {

namespace {

QToolButton* PictureButton(QWidget* parent, const QString& caption, QStyle::StandardPixmap icon)
{
    auto* b = new QToolButton(parent);
    b->setText(caption);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return b;
}

// "page/pages" of the shown bill, between the page buttons and the zoom
// buttons.
QLabel* PageIndicator(QWidget* parent, int minimumWidth)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("lblPage"));
    label->setMinimumWidth(minimumWidth);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The zoom factors to choose from, or one typed.
QComboBox* ZoomBox(QWidget* parent, int minimumWidth)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("cboZoom"));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems({QStringLiteral("25%"), QStringLiteral("50%"), QStringLiteral("100%"), QStringLiteral("200%"),
                   QStringLiteral("400%")});
    box->setCurrentIndex(-1);
    // Wide enough for the largest factor in the window's own font, or
    // "121.43%" shows as "21.43%".
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = true;
    const QFontMetrics metrics = box->fontMetrics();
    const QSize text(metrics.horizontalAdvance(QStringLiteral("3200.00%")) + metrics.averageCharWidth(), metrics.height());
    const int wide = box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, box).width();
    box->setMinimumWidth(std::max(minimumWidth, wide));
    return box;
}

// "保存", beside the turn buttons whose effect it changes; not kept in the
// settings, so every session starts with turns on screen only.
QCheckBox* RotateSaveBox(QWidget* parent)
{
    auto* box = new QCheckBox(QStringLiteral("保存"), parent);
    box->setObjectName(QStringLiteral("chkRotateSave"));
    box->setToolTip(QStringLiteral("旋转后保存到单据文件"));
    return box;
}

} // namespace

int frmMain::TwipsToPixels(int twips) const
{
    return qRound(twips * logicalDpiX() / 1440.0);
}

int frmMain::PixelsToTwips(int pixels) const
{
    return qRound(pixels * 1440.0 / logicalDpiX());
}

void frmMain::place(QWidget* w, int left, int top, int width, int height)
{
    int px = TwipsToPixels(width);
    // Option buttons and check boxes need a little more room here than the
    // design gave them; widen them to their text, never past their frame.
    if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) {
        const int room = w->parentWidget() ? w->parentWidget()->width() - TwipsToPixels(left) - 2 : px;
        px = std::max(px, std::min(w->sizeHint().width(), room));
    }
    w->setGeometry(TwipsToPixels(left), TwipsToPixels(top), px, TwipsToPixels(height));
}

void frmMain::place(QWidget* w, const TwipRect& r)
{
    place(w, r.left, r.top, r.width, r.height);
}

void frmMain::placeLabel(QLabel* w, int left, int top)
{
    w->adjustSize();
    w->move(TwipsToPixels(left), TwipsToPixels(top));
}

void frmMain::BuildControls()
{
    InitToolbarIcons();
    // The captions are laid out for a 9 point font, as in the design.
    QFont f = font();
    f.setPointSize(9);
    setFont(f);
    resize(TwipsToPixels(18555), TwipsToPixels(8715));
    // Frame captions sit on the frame's top line, so the design places of the
    // controls inside a frame clear the caption.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }"));
    // The program's own icon, as the menu entry shows it.
    setWindowIcon(QIcon(QStringLiteral(":/icons/billscan.svg")));

    BuildScanPanel();
    BuildExportFrame();
    BuildBillLists();
    BuildViewerArea();
    BuildStatusBar();
    BuildBillMenu();
    // The lists lie over the tab strip's page area.
    lsvBill[0]->raise();
    lsvBill[1]->raise();
    ApplyLayout();
}

void frmMain::BuildScanPanel()
{
    FrameScan = new QGroupBox(QStringLiteral("扫描面板"), this);
    btnSelectScanner = PictureButton(FrameScan, QStringLiteral("选择扫描仪"), QStyle::SP_ComputerIcon);
    place(btnSelectScanner, 120, 240, 1095, 855);
    Label1 = new QLabel(QStringLiteral("扫描模式："), FrameScan);
    placeLabel(Label1, 1440, 360);
    cboScanType = new QComboBox(FrameScan);
    cboScanType->addItems(kScanTypeItems);
    cboScanType->setCurrentIndex(-1);
    place(cboScanType, 2400, 335, 1695, 300);
    Label2 = new QLabel(QStringLiteral("  分辨率："), FrameScan);
    placeLabel(Label2, 1440, 840);
    cboDPI = new QComboBox(FrameScan);
    cboDPI->addItems(kDpiItems);
    cboDPI->setCurrentIndex(-1);
    place(cboDPI, 2400, 820, 1695, 300);
    chkShowScanDlg = new QCheckBox(QStringLiteral("显示扫描仪对话框"), FrameScan);
    place(chkShowScanDlg, 4200, 315, 1935, 375);
    chkAutoIO = new QCheckBox(QStringLiteral("自动图像处理"), FrameScan);
    place(chkAutoIO, 4200, 735, 1935, 375);
    // The panel has no free row: this box sits on its top line, above the
    // other two, where it covers no control; its background hides the line
    // there as the panel's caption does.
    chkDropBlankBack = new QCheckBox(QStringLiteral("去除空白背面"), FrameScan);
    chkDropBlankBack->setToolTip(QStringLiteral("2页-正反面时，空白的背面不保存，单据只保留正面"));
    chkDropBlankBack->setAutoFillBackground(true);
    chkDropBlankBack->setEnabled(false);
    place(chkDropBlankBack, 4200, 0, 1800, 300);
    FrameCompression = new QGroupBox(QStringLiteral("压缩比率"), FrameScan);
    place(FrameCompression, 6120, 160, 1095, 975);
    optCompression[0] = new QRadioButton(QStringLiteral("中等"), FrameCompression);
    place(optCompression[0], 240, 240, 735, 255);
    optCompression[1] = new QRadioButton(QStringLiteral("高"), FrameCompression);
    place(optCompression[1], 240, 600, 615, 255);
    FrameSplitPageNum = new QGroupBox(QStringLiteral("单据页数"), FrameScan);
    place(FrameSplitPageNum, 7320, 160, 1455, 975);
    optPageNum[0] = new QRadioButton(QStringLiteral("1页-单面"), FrameSplitPageNum);
    place(optPageNum[0], 120, 240, 1095, 255);
    optPageNum[1] = new QRadioButton(QStringLiteral("2页-正反面"), FrameSplitPageNum);
    place(optPageNum[1], 120, 600, 1215, 255);
    for (int i = 0; i < 2; ++i)
        connect(optPageNum[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                optPageNum_Click(i);
        });
    btnStartScan = PictureButton(FrameScan, QStringLiteral("开始扫描"), QStyle::SP_MediaPlay);
    place(btnStartScan, 8880, 240, 1095, 855);
    connect(btnSelectScanner, &QToolButton::clicked, this, [this] { btnSelectScanner_Click(); });
    connect(btnStartScan, &QToolButton::clicked, this, [this] { btnStartScan_Click(); });
}

void frmMain::BuildExportFrame()
{
    frameSave = new QGroupBox(QStringLiteral("单据包保存目录"), this);
    txtSaveFolder = new QPlainTextEdit(frameSave);
    txtSaveFolder->setTabChangesFocus(true);
    btnSelectFolder = new QtWrapButton(QStringLiteral("选 择  目 录"), frameSave);
    FrameOutput = new QGroupBox(QStringLiteral("导出格式"), frameSave);
    // Two rows of two, down then across: four rows would not fit the frame's
    // height, and three rows of 255 twips at 240 apart touch each other.
    const char16_t* outputCaptions[4] = {u"PDF", u"TIF", u"JPG", u"OFD"};
    for (int i = 0; i < 4; ++i) {
        optOutput[i] = new QRadioButton(QString::fromUtf16(outputCaptions[i]), FrameOutput);
        place(optOutput[i], 150 + (i / 2) * 840, 270 + (i % 2) * 345, 765, 300);
    }
    btnCommit = PictureButton(frameSave, QStringLiteral("导出单据"), QStyle::SP_DialogSaveButton);
    // On the frame's top line, so that the frame's controls keep their places.
    chkSearchablePdf = new QCheckBox(QStringLiteral("可搜索PDF"), frameSave);
    chkSearchablePdf->setToolTip(
        QStringLiteral("导出PDF或OFD时识别页面上的中英文文字，加入可搜索的文字层；PDF并存为PDF/A长期保存格式"));
    chkSearchablePdf->setAutoFillBackground(true);
    connect(btnSelectFolder, &QPushButton::clicked, this, [this] { btnSelectFolder_Click(); });
    connect(btnCommit, &QToolButton::clicked, this, [this] { btnCommit_Click(); });
    // Only PDF has pages to prepare: between TIF and JPG nothing changes.
    // "可搜索PDF" is an option of PDF and OFD: usable, and words read in the
    // background, only while one of them is chosen.
    for (QRadioButton* searchable : {optOutput[0], optOutput[3]})
        connect(searchable, &QRadioButton::toggled, this, [this] {
            chkSearchablePdf->setEnabled(SearchableOutput() && !exporting_);
            UpdateBackgroundWork();
        });
    connect(chkSearchablePdf, &QCheckBox::toggled, this, [this] { UpdateBackgroundWork(); });
}

void frmMain::BuildBillLists()
{
    tabMain = new QTabWidget(this);
    tabMain->addTab(new QWidget, QStringLiteral("已识别单据"));
    tabMain->addTab(new QWidget, QStringLiteral("未识别单据"));
    const QString headers[2] = {QStringLiteral("单号"), QStringLiteral("文件名")};
    for (int i = 0; i < 2; ++i) {
        lsvModel[i] = new BillListModel(headers[i], this);
        auto* view = new QTreeView(this);
        view->setModel(lsvModel[i]);
        view->setRootIsDecorated(false);
        view->setUniformRowHeights(true);
        view->setItemDelegate(new QtEvenRowDelegate(view));
        view->setItemsExpandable(false);
        view->setAllColumnsShowFocus(true);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->header()->setStretchLastSection(false);
        view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        // A list that takes the focus gets a current row without selecting
        // it; only a selected row is the operator's choice. (A click makes
        // the row current first and selects it after.)
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, i] {
            if (const std::optional<int> row = SelectedRow(i); !selecting_ && row)
                lsvBill_ItemClick(i, *row);
        });
        // The number read off the page is typed next.
        connect(view, &QTreeView::doubleClicked, this, [this] {
            txtNewBillNo->setFocus(Qt::OtherFocusReason);
            txtNewBillNo->selectAll();
        });
        // A click on the row already selected changes no selection; it shows
        // the bill again where the viewer was emptied on purpose (a saved
        // turn). A bill that could not be shown was just tried by the
        // selection change.
        connect(view, &QTreeView::clicked, this, [this, i](const QModelIndex& index) {
            if (index.isValid() && ImgView->sourceFile().isEmpty() && ImgView->loaded())
                lsvBill_ItemClick(i, index.row());
        });
        lsvBill[i] = view;
    }
    lsvBill[1]->hide();
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { tabMain_Click(); });
}

void frmMain::BuildViewerArea()
{
    picMain = new QWidget(this);
    ImgView = new ImageView(picMain);
    FrameNewBillNo = new QGroupBox(picMain);
    Label3 = new QLabel(QStringLiteral("单号："), FrameNewBillNo);
    placeLabel(Label3, 120, 240);
    txtNewBillNo = new QLineEdit(FrameNewBillNo);
    // A number takes at most 200 bytes (the check says so of longer ones in
    // characters of more than one byte).
    txtNewBillNo->setMaxLength(200);
    place(txtNewBillNo, 675, 180, 2415, 375);
    btnSaveBillNo = new QPushButton(QStringLiteral("确定"), FrameNewBillNo);
    place(btnSaveBillNo, 3120, 180, 735, 375);
    connect(btnSaveBillNo, &QPushButton::clicked, this, [this] { btnSaveBillNo_Click(); });
    connect(txtNewBillNo, &QLineEdit::returnPressed, this, [this] { btnSaveBillNo_Click(); });
    tlPage = new QToolBar(picMain);
    tlPage->setIconSize(QSize(20, 20));
    BuildToolbar();
    connect(ImgView, &ImageView::pictureReplaced, this, [this] { UpdatePageIndicator(); });
    // The box shows the zoom in force after every change of it.
    connect(ImgView, &ImageView::zoomChanged, this, [this] { cboZoom->setCurrentText(GetZoomText()); });
    connect(ImgView, &ImageView::pageKeyPressed, this, [this](PageKey key) {
        if (ImgView->sourceFile().isEmpty())
            return;
        switch (key) {
        case PageKey::Previous: ShowPrevPage(); break;
        case PageKey::Next: ShowNextPage(); break;
        case PageKey::First: ShowPage(1); break;
        case PageKey::Last: ShowPage(PageCount()); break;
        }
    });
    UpdatePageIndicator();
}

void frmMain::BuildStatusBar()
{
    // Six panels, one inch each.
    sBarMain = new QStatusBar(this);
    sBarMain->setSizeGripEnabled(false);
    const QString captions[6] = {QStringLiteral("单据总数:"), QString(), QStringLiteral("已识别单据数："), QString(),
                                 QStringLiteral("未识别单据数："), QString()};
    for (int i = 0; i < 6; ++i) {
        sBarPanels[i] = new QLabel(captions[i], sBarMain);
        sBarPanels[i]->setFixedWidth(TwipsToPixels(1440));
        sBarPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        sBarMain->addWidget(sBarPanels[i]);
    }

    exportLabel = new QLabel(sBarMain);
    sBarMain->addPermanentWidget(exportLabel);
    exportLabel->hide();
    btnUndoDelete = new QPushButton(QStringLiteral("撤销"), sBarMain);
    btnUndoDelete->setObjectName(QStringLiteral("btnUndoDelete"));
    btnUndoDelete->setToolTip(QStringLiteral("把刚删除的单据从回收站放回原处"));
    sBarMain->addPermanentWidget(btnUndoDelete);
    btnUndoDelete->hide();
    connect(btnUndoDelete, &QPushButton::clicked, this, [this] { btnUndoDelete_Click(); });
    exportProgress = new QProgressBar(sBarMain);
    exportProgress->setFixedWidth(TwipsToPixels(2880));
    exportProgress->setFormat(QStringLiteral("%v/%m"));
    sBarMain->addPermanentWidget(exportProgress);
    exportProgress->hide();
}

void frmMain::BuildBillMenu()
{
    mnuBillAction = new QMenu(this);
    mnuDelete = mnuBillAction->addAction(QStringLiteral("删除选定"));
    mnuDelete->setObjectName(QStringLiteral("mnuDelete"));
    mnuBillAction->addSeparator()->setObjectName(QStringLiteral("mnu1"));
    mnuDeleteAll = mnuBillAction->addAction(QStringLiteral("删除所有"));
    mnuDeleteAll->setObjectName(QStringLiteral("mnuDeleteAll"));
    connect(mnuDelete, &QAction::triggered, this, [this] { mnuDelete_Click(); });
    connect(mnuDeleteAll, &QAction::triggered, this, [this] { mnuDeleteAll_Click(); });
    for (int i = 0; i < 2; ++i) {
        connect(lsvBill[i], &QWidget::customContextMenuRequested, this,
                [this, i](const QPoint& pos) { lsvBill_MouseUp(i, Qt::RightButton, pos); });
        // The Delete key does "删除选定" on the list that has the focus.
        auto* del = new QShortcut(QKeySequence::Delete, lsvBill[i], nullptr, nullptr, Qt::WidgetShortcut);
        connect(del, &QShortcut::activated, this, [this, i] {
            if (VisibleListIndex() == i)
                mnuDelete_Click();
        });
    }
}

void frmMain::BuildToolbar()
{
    struct Button {
        const char* key;
        const char16_t* tooltip;
        bool tool;
    };
    // opZoomIn and opZoomOut zoom the way their keys say, and their tooltips
    // say so too.
    static constexpr Button buttons[] = {
        {"PrePage", u"上一页", false},
        {"NextPage", u"下一页", false},
        {"ZoomIn", u"放大", false},
        {"ZoomOut", u"缩小", false},
        {"FitToWidth", u"最佳宽度显示", false},
        {"FitToALL", u"最佳显示", false},
        {"Left90", u"向左旋转90度", false},
        {"Right90", u"向右旋转90度", false},
        {"opNone", u"鼠标操作", true},
        {"opHand", u"手动移动影像", true},
        {"opSelectEyeBall", u"鼠标按下时，放大区域", true},
        {"opZoomIn", u"放大操作", true},
        {"opZoomOut", u"缩小操作", true},
        {"opZoomRect", u"选择区域放大", true},
    };
    // The page indicator, the zoom box and "保存" stand before the buttons
    // they go with.
    const auto addBefore = [this](QWidget* w) {
        tlPage->addWidget(w);
        tlPage->addSeparator();
    };
    for (const Button& b : buttons) {
        const QString key = QString::fromLatin1(b.key);
        if (key == QLatin1String("ZoomIn"))
            addBefore(lblPage = PageIndicator(tlPage, TwipsToPixels(600)));
        else if (key == QLatin1String("Left90"))
            addBefore(cboZoom = ZoomBox(tlPage, TwipsToPixels(1100)));
        else if (key == QLatin1String("opNone"))
            addBefore(chkRotateSave = RotateSaveBox(tlPage));
        QAction* a = tlPage->addAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(key)), QString::fromUtf16(b.tooltip));
        a->setObjectName(key);
        a->setToolTip(QString::fromUtf16(b.tooltip));
        a->setCheckable(b.tool);
    }
    connect(tlPage, &QToolBar::actionTriggered, this, [this](QAction* a) { tlPage_ButtonClick(a); });
    connect(cboZoom, &QComboBox::textActivated, this, [this](const QString& t) { cboZoom_Choose(t); });
    // The box reports typed text only when it matches an item of its list.
    connect(cboZoom->lineEdit(), &QLineEdit::returnPressed, this, [this] { cboZoom_Choose(cboZoom->currentText()); });
}

} // namespace billscan
