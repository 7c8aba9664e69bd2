/*
 * Drives the toolbar of a real frmMain over bill files written into a fresh program folder, and
 * checks the view, the zoom box, the page label, the log and the bytes on disk. Where a test needs
 * bills, it writes them before it makes the window, because the window shows the first bill of its
 * list as soon as it is constructed. Buttons are reached by key through tlPageButton() and
 * triggered as actions, so no mouse is simulated. Turns are judged by page sizes, chosen so that a
 * quarter turn or a wrong page gives a different number. The tests share gBatchFolder and the
 * environment, which SetUp() sets anew for each one.
 */
#include "BillFiles.h"
#include "BillWriter.h"
#include "TestFolder.h"
#include "WriteLog.h"
#include "frmMain.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QCheckBox>
#include <QTreeView>
#include <QIcon>
#include <QLabel>
#include <QToolBar>

namespace billscan::test {

// Adds to the program folder of the base fixture the means to write test bills, to read a page
// size back from disk and to press a toolbar button. The path helpers and logText() come from the
// base.
class ViewerToolbarTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        // Goes first: it sets gBatchFolder, which both bill writers below build their paths from.
        ProgramFolderTest::SetUp();
        // Keeps what goes to the user's data folder inside the temporary folder. The variable
        // stays set after a test, but the next one points it at its own folder before making a
        // window.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    }
    // A bill whose pages have the given sizes, so a test can tell them apart.
    void writeBill(const QString& name, const QList<QSize>& pages)
    {
        QDir().mkpath(gBatchFolder);
        BillWriter writer(gBatchFolder + u'/' + name);
        for (const QSize size : pages) {
            Page page;
            page.image = QImage(size, QImage::Format_Grayscale8);
            // A new QImage has undefined pixels. The fill makes pages alike except for their size.
            page.image.fill(200);
            writer.add(page);
        }
        writer.commit();
    }
    // A one-page bilevel bill with a black block in its top left corner, so
    // that a turn shows where the block went.
    void writeMarkedBill(const QString& name)
    {
        QDir().mkpath(gBatchFolder);
        QImage image(90, 40, QImage::Format_Mono);
        // Index 0 is white and index 1 black, so fill(0) gives a white page and setPixel(x, y, 1)
        // a black dot.
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        image.fill(0);
        // The block covers x 0 to 19 and y 0 to 9 of the 90 x 40 page. It touches one corner only,
        // so a left turn, a right turn and a half turn each put it somewhere else.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                image.setPixel(x, y, 1);
        auto page = std::make_shared<Page>();
        page->image = image;
        // Needs the namespace: inside the class the plain name finds the member writeBill() above,
        // which takes sizes and not pages.
        billscan::writeBill(gBatchFolder + u'/' + name, {page});
    }
    // Size of page n of a bill file, as a fresh load gives it.
    static QSize pageSize(const QString& file, int n = 1) { return PageSizeOf(file, n); }
    static void click(frmMain& w, const char* key)
    {
        QAction* a = w.tlPageButton(QString::fromLatin1(key));
        // A failed ASSERT leaves this helper only; the calling test runs on, with the key in the
        // message to show which button was missing.
        ASSERT_NE(a, nullptr) << key;
        // trigger() does nothing on a disabled action, so a click has an effect only while the
        // button is enabled, as for the operator.
        a->trigger();
    }
};

TEST_F(ViewerToolbarTest, EveryButtonHasItsTooltipKindAndIcon)
{
    frmMain w;
    const struct {
        const char* key;
        const char16_t* tooltip;
        bool tool;
    } buttons[] = {
        {"ZoomIn", u"放大", false},          {"ZoomOut", u"缩小", false},
        {"FitToWidth", u"最佳宽度显示", false}, {"FitToALL", u"最佳显示", false},
        {"Left90", u"向左旋转90度", false},  {"Right90", u"向右旋转90度", false},
        {"opNone", u"鼠标操作", true},       {"opHand", u"手动移动影像", true},
        {"opSelectEyeBall", u"鼠标按下时，放大区域", true},
        {"opZoomIn", u"放大操作", true},     {"opZoomOut", u"缩小操作", true},
        {"opZoomRect", u"选择区域放大", true}, {"PrePage", u"上一页", false},
        {"NextPage", u"下一页", false},
    };
    for (const auto& b : buttons) {
        QAction* a = w.tlPageButton(QString::fromLatin1(b.key));
        ASSERT_NE(a, nullptr) << b.key;
        EXPECT_EQ(a->toolTip(), QString::fromUtf16(b.tooltip)) << b.key;
        // Mouse tools stay pressed and must be checkable; zoom steps, fits, turns and page steps
        // act once and must not be.
        EXPECT_EQ(a->isCheckable(), b.tool) << b.key;
        // An icon without a picture gives a null pixmap, so a picture that was not found shows up
        // here.
        for (int size : {20, 40})   // normal and double-density screens
            EXPECT_FALSE(a->icon().pixmap(size).isNull()) << b.key << " at " << size;
    }
    EXPECT_EQ(w.cboZoom->count(), 5);
    EXPECT_EQ(w.cboZoom->itemText(4), QStringLiteral("400%"));
}

TEST_F(ViewerToolbarTest, TwoPageBillSteppedThroughWithThePageButtons)
{
    writeBill(QStringLiteral("A123.tif"), {{80, 60}, {50, 100}});
    frmMain w;
    w.resize(1200, 800);
    // Nothing has been clicked yet: the window itself selected the first bill and loaded it. The
    // steps below start from that page 1.
    ASSERT_EQ(w.ImgView->sourceFile(), gBatchFolder + QStringLiteral("/A123.tif"));
    EXPECT_EQ(w.PageCount(), 2);
    const struct {
        const char* key;
        int page;
        int width;
    } steps[] = {
        {nullptr, 1, 80},   // as the list click left it
        {"NextPage", 2, 50},
        {"NextPage", 2, 50},  // last page: stays
        {"PrePage", 1, 80},
        {"PrePage", 1, 80},   // first page: stays
    };
    for (const auto& s : steps) {
        if (s.key) {
            // Set before each click, also before those that stay on the same page at either end of
            // the bill.
            w.ImgView->setZoomFactor(5.0);   // any zoom is dropped by a page change
            click(w, s.key);
        }
        const char* what = s.key ? s.key : "click";
        EXPECT_EQ(w.ImgView->pageNumber(), s.page) << what;
        EXPECT_EQ(w.ImgView->page()->width(), s.width) << what;
        EXPECT_EQ(w.lblPage->text(), QStringLiteral("%1/2").arg(s.page)) << what;
        EXPECT_EQ(w.ImgView->sourceFile(), gBatchFolder + QStringLiteral("/A123.tif")) << what;
    }
    // The steps ended on page 1, so this click really changes the page.
    w.ImgView->setZoomFactor(5.0);
    click(w, "NextPage");
    // Read before fit() is called. Fitting again must then change nothing, which proves the page
    // change had already fitted the page, without a number that depends on the window's size.
    const double fittedZoom = w.ImgView->zoomFactor();
    w.ImgView->fit(FitMode::WholePage);
    EXPECT_DOUBLE_EQ(fittedZoom, w.ImgView->zoomFactor()) << "a page change ends fitted whole";
}

// With the viewer focused, the page keys move within the shown bill and the
// bill list stays where it is; zooming by keys shows the factor.
TEST_F(ViewerToolbarTest, PageKeysInTheViewerStepThroughTheBill)
{
    writeBill(QStringLiteral("A123.tif"), {{80, 60}, {50, 100}, {60, 60}});
    writeBill(QStringLiteral("B456.tif"), {{80, 60}});
    frmMain w;
    w.resize(1200, 800);
    // The event goes straight to the viewer, so the test needs neither a shown window nor keyboard
    // focus.
    const auto press = [&](int key, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, m);
        QApplication::sendEvent(w.ImgView, &e);
    };
    // Each step starts where the last one ended: 1 to 2, 2 to 3, 3 stays, Home to 1, End to 3,
    // PageUp to 2.
    const struct {
        int key;
        int page;
    } steps[] = {{Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 3}, {Qt::Key_PageDown, 3}, {Qt::Key_Home, 1},
                 {Qt::Key_End, 3},      {Qt::Key_PageUp, 2}};
    for (const auto& s : steps) {
        press(s.key);
        EXPECT_EQ(w.ImgView->pageNumber(), s.page) << s.key;
        EXPECT_EQ(w.lblPage->text(), QStringLiteral("%1/3").arg(s.page)) << s.key;
        // The second bill, B456, gives the list a row to move to, so a page key that reached the
        // list could be noticed.
        EXPECT_EQ(w.SelectedRow(0), 0) << "the list keeps its bill";
    }
    press(Qt::Key_Plus);
    EXPECT_EQ(w.cboZoom->currentText(), w.GetZoomText());
    EXPECT_FALSE(w.cboZoom->currentText().isEmpty());
}

TEST_F(ViewerToolbarTest, ZoomButtonsStepAndShowTheFactor)
{
    writeBill(QStringLiteral("A1.tif"), {{80, 60}});
    frmMain w;
    // One step in multiplies by 4/3 and one step out by 3/4: 1.0 gives 1.3333 and then 1.7778, or
    // 0.75 and then 0.5625. At the ends the result is clamped: 30 x 4/3 = 40 becomes 32, and 0.025
    // x 3/4 = 0.01875 becomes 0.02. A second click there changes nothing.
    const struct {
        double from;
        const char* key;
        const char* first;
        const char* second;
    } cases[] = {
        {1.0, "ZoomIn", "133.33%", "177.78%"},
        {1.0, "ZoomOut", "75.00%", "56.25%"},
        {30.0, "ZoomIn", "3200.00%", "3200.00%"},   // stops at the top of the range
        {0.025, "ZoomOut", "2.00%", "2.00%"},       // and at the bottom
    };
    for (const auto& c : cases) {
        w.ImgView->setZoomFactor(c.from);
        click(w, c.key);
        EXPECT_EQ(w.cboZoom->currentText(), QString::fromLatin1(c.first)) << c.key << " from " << c.from;
        click(w, c.key);
        EXPECT_EQ(w.cboZoom->currentText(), QString::fromLatin1(c.second)) << c.key << " from " << c.from;
        EXPECT_EQ(w.GetZoomText(), w.cboZoom->currentText());
    }
    // The widest factor shows whole in the box.
    w.show();
    // Measured after show(), since the layout gives the box its real width only then.
    const QLineEdit* edit = w.cboZoom->lineEdit();
    EXPECT_GE(edit->contentsRect().width() - 2, edit->fontMetrics().horizontalAdvance(QStringLiteral("3200.00%")))
        << edit->contentsRect().width();
    w.ImgView->setZoomFactor(1.0);
    click(w, "ZoomIn");
    click(w, "ZoomOut");
    // Compared with a tolerance, because 4/3 times 3/4 need not come out as exactly 1 in floating
    // point.
    EXPECT_NEAR(w.ImgView->zoomFactor(), 1.0, 1e-12);

    w.ImgView->setZoomFactor(3.0);
    click(w, "FitToALL");
    const double whole = w.ImgView->zoomFactor();
    EXPECT_NE(whole, 3.0);
    EXPECT_EQ(w.cboZoom->currentText(), w.GetZoomText());

    // Choosing a percentage in the box sets it.
    w.cboZoom->textActivated(QStringLiteral("400%"));
    EXPECT_DOUBLE_EQ(w.ImgView->zoomFactor(), 4.0);
    w.cboZoom->textActivated(QStringLiteral("nonsense"));
    // Text that is no number leaves the factor alone, and the box goes back to the factor in
    // force, written with two decimals.
    EXPECT_DOUBLE_EQ(w.ImgView->zoomFactor(), 4.0);
    EXPECT_EQ(w.cboZoom->currentText(), QStringLiteral("400.00%"));

    // So does typing one.
    w.cboZoom->lineEdit()->setText(QStringLiteral("250"));
    // Return is what makes the typed text count; setText() alone does not activate the box. The
    // number is typed without a percent sign and still means percent: 250 gives 2.5.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w.cboZoom->lineEdit(), &enter);
    EXPECT_DOUBLE_EQ(w.ImgView->zoomFactor(), 2.5);
    EXPECT_EQ(w.cboZoom->currentText(), QStringLiteral("250.00%"));

    // Whatever changes the zoom, the box follows: the view fitted anew (as
    // for another bill), a rectangle, the wheel.
    w.ImgView->fit(FitMode::WholePage);
    // Compared with GetZoomText() because the fitted factor depends on the size of the view. The
    // next check makes sure that the old text is gone.
    EXPECT_EQ(w.cboZoom->currentText(), w.GetZoomText());
    EXPECT_NE(w.cboZoom->currentText(), QStringLiteral("250.00%"));
    w.ImgView->setZoomFactor(1.5);
    EXPECT_EQ(w.cboZoom->currentText(), QStringLiteral("150.00%"));
}

TEST_F(ViewerToolbarTest, ToolButtonsReleaseTheOthers)
{
    writeBill(QStringLiteral("A1.tif"), {{80, 60}});
    frmMain w;
    click(w, "opZoomRect");
    EXPECT_EQ(w.ImgView->mouseTool(), MouseTool::ZoomRect);
    EXPECT_TRUE(w.tlPageButton(QStringLiteral("opZoomRect"))->isChecked());
    // setChecked() does not emit triggered(), so these buttons are pressed in without choosing
    // their tools. The click on opHand then has to release them itself.
    for (const char* k : {"opNone", "opSelectEyeBall", "opZoomIn", "opZoomOut"})
        w.tlPageButton(QString::fromLatin1(k))->setChecked(true);
    click(w, "opHand");
    EXPECT_EQ(w.ImgView->mouseTool(), MouseTool::Hand);
    for (const char* k : {"opNone", "opSelectEyeBall", "opZoomIn", "opZoomOut", "opZoomRect"})
        EXPECT_FALSE(w.tlPageButton(QString::fromLatin1(k))->isChecked()) << k;
    EXPECT_TRUE(w.tlPageButton(QStringLiteral("opHand"))->isChecked());
}

TEST_F(ViewerToolbarTest, QuarterTurnsChangeOnlyTheScreen)
{
    writeBill(QStringLiteral("A1.tif"), {{80, 60}});
    // Taken before the window opens the bill, so that a write at any later point would show. The
    // box chkRotateSave is left unticked here.
    const QByteArray file = readFile(gBatchFolder + QStringLiteral("/A1.tif"));
    frmMain w;
    click(w, "Left90");
    EXPECT_EQ(w.ImgView->page()->width(), 60);
    click(w, "Right90");
    EXPECT_EQ(w.ImgView->page()->width(), 80);
    EXPECT_EQ(readFile(gBatchFolder + QStringLiteral("/A1.tif")), file);
}

TEST_F(ViewerToolbarTest, TickedTurnIsWrittenIntoTheBillOfTheVisibleList)
{
    writeBill(QStringLiteral("A1.tif"), {{80, 60}});
    writeMarkedBill(QStringLiteral("X1.fs"));
    const QString recognised = gBatchFolder + QStringLiteral("/A1.tif");
    const QString unrecognised = gBatchFolder + QStringLiteral("/X1.fs");
    // Both files are kept as they were, so that each turn can be shown to touch the right bill and
    // no other.
    const QByteArray before = readFile(recognised), marked = readFile(unrecognised);
    frmMain w;
    w.chkRotateSave->setChecked(true);

    // Tab 2 with no row selected: the viewer still shows the bill of tab 1,
    // which is no bill of the list on show. The turn stays on screen.
    w.tabMain->setCurrentIndex(1);
    ASSERT_EQ(w.ImgView->sourceFile(), recognised);
    click(w, "Left90");
    EXPECT_EQ(w.ImgView->page()->width(), 60);
    EXPECT_EQ(readFile(recognised), before);
    EXPECT_EQ(readFile(unrecognised), marked);

    // With its row selected, the unrecognised bill is turned in its file.
    const QModelIndex row = w.lsvModel[1]->index(0, 0);
    w.lsvBill[1]->setCurrentIndex(row);
    ASSERT_EQ(w.ImgView->sourceFile(), unrecognised);
    click(w, "Left90");
    // A saved turn empties the viewer: no file, no page, and the buttons go disabled until a bill
    // is shown again.
    EXPECT_EQ(w.ImgView->sourceFile(), QString());
    EXPECT_EQ(w.ImgView->page(), nullptr);
    EXPECT_FALSE(w.tlPageButton(QStringLiteral("Right90"))->isEnabled());
    EXPECT_NE(readFile(unrecognised), marked);
    EXPECT_EQ(pageSize(unrecognised), QSize(40, 90));
    // The row in the list must follow the rewritten file. The size is in whole KB, rounded down.
    EXPECT_EQ(w.lsvModel[1]->rows()[0].sizeKB, QFileInfo(unrecognised).size() / 1024);

    // A click on the row, still selected, shows the page as turned: the
    // block of the top left corner now in the bottom left one.
    emit w.lsvBill[1]->clicked(row);
    // Has to hold before going on: page() is null while the viewer is empty, and the next line
    // reads through it.
    ASSERT_EQ(w.ImgView->sourceFile(), unrecognised);
    const QImage turned = w.ImgView->page()->image;
    EXPECT_EQ(turned.size(), QSize(40, 90));
    // A left turn takes (x, y) of the 90 x 40 page to (y, 89 - x), so the block now covers x 0 to
    // 9 and y 70 to 89. (5, 85) lies in it; the two points after it lie near other corners and
    // must be white.
    EXPECT_EQ(qGray(turned.pixel(5, 85)), 0);
    EXPECT_EQ(qGray(turned.pixel(5, 5)), 255);
    EXPECT_EQ(qGray(turned.pixel(35, 85)), 255);
    EXPECT_EQ(readFile(recognised), before);
    // A failed save logs this word, as FailedTurnSaveIsLoggedAndTheBillStays expects, so its
    // absence means the save went through.
    EXPECT_FALSE(logText().contains(QStringLiteral("SaveToTIFF")));
}

TEST_F(ViewerToolbarTest, TickedTurnOfALaterPageKeepsTheOthers)
{
    writeBill(QStringLiteral("A2.tif"), {{80, 60}, {50, 100}, {30, 20}});
    const QString file = gBatchFolder + QStringLiteral("/A2.tif");
    frmMain w;
    w.chkRotateSave->setChecked(true);
    click(w, "NextPage");
    click(w, "Right90");
    EXPECT_EQ(w.ImgView->sourceFile(), QString());
    EXPECT_EQ(pageSize(file, 1), QSize(80, 60));
    // 50 x 100 turned. The three pages differ in size, so a page lost, swapped or turned by
    // mistake would be seen.
    EXPECT_EQ(pageSize(file, 2), QSize(100, 50));
    EXPECT_EQ(pageSize(file, 3), QSize(30, 20));
}

TEST_F(ViewerToolbarTest, FailedTurnSaveIsLoggedAndTheBillStays)
{
    writeBill(QStringLiteral("A1.tif"), {{80, 60}});
    const QString file = gBatchFolder + QStringLiteral("/A1.tif");
    // Made before the window so that it outlives it, locals being destroyed in reverse order. It
    // records any message instead of showing it; the check below wants none.
    RecordingPrompter prompter;
    frmMain w;
    w.chkRotateSave->setChecked(true);
    // The file went bad after it was shown.
    writeFile(file, "not a picture");
    click(w, "Left90");
    EXPECT_EQ(w.ImgView->sourceFile(), QString());
    EXPECT_EQ(readFile(file), QByteArray("not a picture"));
    EXPECT_TRUE(prompter.messages.empty());
    // WriteLog puts " - ", the source and a colon before the message, so this text fixes the
    // source, the start of the message and the file it names.
    EXPECT_TRUE(logText().contains(QStringLiteral(" - Zelvan单据扫描系统2.0:mdlImageProcess-SaveToTIFF-") + file))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral(" ImgControl.ImagError =3")));
}

TEST_F(ViewerToolbarTest, EmptyViewerToolbarDoesNothing)
{
    frmMain w;
    ASSERT_TRUE(w.ImgView->sourceFile().isEmpty());
    // Pressed in beforehand, so that a handler which releases the other tools in spite of the
    // empty viewer is caught below.
    w.tlPageButton(QStringLiteral("opZoomRect"))->setChecked(true);
    const double zoom = w.ImgView->zoomFactor();
    for (QAction* a : w.tlPage->actions()) {
        if (a->objectName().isEmpty())
            continue;   // separators
        // A disabled action ignores trigger(), so the handler is called directly after this to
        // test its own guard.
        EXPECT_FALSE(a->isEnabled()) << qPrintable(a->objectName());
        // Even reached directly, the handler changes nothing.
        w.tlPage_ButtonClick(a);
    }
    EXPECT_EQ(w.ImgView->zoomFactor(), zoom);
    EXPECT_EQ(w.ImgView->mouseTool(), MouseTool::None);
    EXPECT_TRUE(w.chkRotateSave->isEnabled()) << "the tick is set before a bill is shown as well";
    EXPECT_TRUE(w.tlPageButton(QStringLiteral("opZoomRect"))->isChecked());
    EXPECT_TRUE(w.cboZoom->currentText().isEmpty());
    EXPECT_TRUE(w.lblPage->text().isEmpty());
}

TEST_F(ViewerToolbarTest, UnreadableBillShowsWhyAndTheProgramCarriesOn)
{
    QDir().mkpath(gBatchFolder);
    writeFile(gBatchFolder + QStringLiteral("/A0.tif"), "not a picture");
    writeBill(QStringLiteral("A1.tif"), {{80, 60}});
    frmMain w;
    ASSERT_EQ(w.lsvModel[0]->count(), 2);
    // A0 sorts before A1, so the unreadable file is the one the window tries to show first. It
    // stays in the list all the same.
    ASSERT_EQ(w.lsvModel[0]->rows()[0].text, QStringLiteral("A0"));
    EXPECT_TRUE(w.ImgView->sourceFile().isEmpty());
    EXPECT_FALSE(w.ImgView->loaded());
    EXPECT_FALSE(w.tlPageButton(QStringLiteral("ZoomIn"))->isEnabled());
    EXPECT_EQ(w.PageCount(), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral(" - Zelvan单据扫描系统2.0:frmMain-PageCount-Err:")));

    // Row 1 of the first list is A1, the readable bill. Showing it must enable the buttons again
    // after the failure.
    w.lsvBill_ItemClick(0, 1);
    EXPECT_EQ(w.ImgView->page()->width(), 80);
    EXPECT_TRUE(w.ImgView->loaded());
    EXPECT_TRUE(w.tlPageButton(QStringLiteral("ZoomIn"))->isEnabled());
}

} // namespace billscan::test
