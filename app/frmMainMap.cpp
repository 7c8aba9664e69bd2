/*
 * Builds a plain-text map of the main window: one line for each control on show, with its place on
 * the screen, its state and its text. DescribeControls gathers the lines in a fixed order: the
 * named controls, scroll bars, tool bar, tabs, bill rows, then an open menu and a modal dialog.
 * Every line is made by Line, so all share eight tab-separated fields. Nothing is cached here;
 * each call reads the live widgets. The timer in main.cpp compares the result with the last one
 * and writes the file only when they differ, so an unchanged window must give an identical string.
 */
#include "frmMain.h"

#include "ZoomText.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace billscan {

namespace {

// Blanks and tabs inside a text would break the line's fields.
QString OneLine(QString text)
{
    text.replace(u'\t', u' ');
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QString());
    return text;
}

// Fields in order: name, x, y, width, height, enabled, on, text. An enabled, checked button of 80
// x 24 at 10,20 gives 10, 20, 80, 24, 1, 1 between its name and its caption. The rect must be in
// w's own coordinates, because w maps its corner to the screen; w must not be null. The text is
// filled in last, so a %1 inside it is not taken for a place marker.
QString Line(const QString& name, const QWidget* w, QRect rect, bool enabled, bool on, const QString& text)
{
    const QPoint at = w->mapToGlobal(rect.topLeft());
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\n")
        .arg(name)
        .arg(at.x())
        .arg(at.y())
        .arg(rect.width())
        .arg(rect.height())
        .arg(enabled ? 1 : 0)
        .arg(on ? 1 : 0)
        .arg(OneLine(text));
}

// A widget of none of these classes, such as a list view, gives an empty text.
QString WidgetText(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(w))
        return t->toPlainText();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    return {};
}

bool WidgetOn(const QWidget* w)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->isChecked();
    if (auto* c = qobject_cast<const QCheckBox*>(w))
        return c->checkState() != Qt::Unchecked;
    return false;
}

// The place of an entry comes from the menu, since an action has no rectangle of its own.
// Separators are left out.
QString MenuLines(const QMenu* menu)
{
    QString out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out += Line(QStringLiteral("menu.") + a->objectName(), menu, menu->actionGeometry(a), a->isEnabled(),
                        a->isChecked(), a->text());
    return out;
}

QString ModalLines(const QWidget* modal)
{
    QString out;
    QString text = modal->windowTitle();
    if (auto* box = qobject_cast<const QMessageBox*>(modal))
        text += QStringLiteral(": ") + box->text();
    out += Line(QStringLiteral("modal"), modal, modal->rect(), modal->isEnabled(), false, text);
    // The buttons share one name, so a reader tells them apart by their text. The search goes
    // through nested children too.
    for (const QAbstractButton* b : modal->findChildren<QAbstractButton*>())
        if (b->isVisible())
            out += Line(QStringLiteral("modal.button"), b, b->rect(), b->isEnabled(), false, b->text());
    // The named fields of a dialog (the scanner's options), with what they show.
    for (const QWidget* w : modal->findChildren<QWidget*>()) {
        QString shown;
        if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
            shown = spin->text();
        else if (auto* list = qobject_cast<const QComboBox*>(w))
            shown = list->currentText();
        else
            continue;
        // A field without an object name could not be addressed, so it gets no line.
        if (!w->objectName().isEmpty())
            out += Line(QStringLiteral("modal.") + w->objectName(), w, w->rect(), w->isEnabled(), false, shown);
    }
    return out;
}

} // namespace

QString frmMain::DescribeControls() const
{
    const std::pair<const char*, const QWidget*> named[] = {
        {"btnSelectScanner", btnSelectScanner}, {"cboScanType", cboScanType},
        {"cboDPI", cboDPI},                     {"chkShowScanDlg", chkShowScanDlg},
        {"chkAutoIO", chkAutoIO},               {"chkDropBlankBack", chkDropBlankBack},
        {"chkSearchablePdf", chkSearchablePdf},
        {"optCompression0", optCompression[0]},
        {"optCompression1", optCompression[1]}, {"optPageNum0", optPageNum[0]},
        {"optPageNum1", optPageNum[1]},         {"btnStartScan", btnStartScan},
        {"txtSaveFolder", txtSaveFolder},       {"btnSelectFolder", btnSelectFolder},
        {"optOutput0", optOutput[0]},           {"optOutput1", optOutput[1]},
        {"optOutput2", optOutput[2]},           {"optOutput3", optOutput[3]},
        {"btnCommit", btnCommit},
        {"lsvBill0", lsvBill[0]},               {"lsvBill1", lsvBill[1]},
        {"txtNewBillNo", txtNewBillNo},         {"btnSaveBillNo", btnSaveBillNo},
        {"cboZoom", cboZoom},                   {"lblPage", lblPage},
        {"ImgView", ImgView},                   {"exportLabel", exportLabel},
        {"sBarPanel1", sBarPanels[1]},          {"sBarPanel3", sBarPanels[3]},
        {"sBarPanel5", sBarPanels[5]},          {"btnUndoDelete", btnUndoDelete},
    };
    QString out;
    for (const auto& [name, w] : named) {
        // A control also counts as hidden when a parent is, for example on a tab page that is not
        // in front.
        if (!w || !w->isVisible())
            continue;
        QString text = WidgetText(w);
        // WidgetText knows nothing of the viewer, so its text is made here: file, page and zoom,
        // or why no page is loaded.
        if (w == ImgView)
            text = ImgView->sourceFile().isEmpty()
                       ? QStringLiteral("empty ") + ImgView->loaded().reason()
                       : QStringLiteral("%1 page %2 zoom %3")
                             .arg(ImgView->sourceFile())
                             .arg(ImgView->pageNumber())
                             .arg(FormatZoomText(ImgView->zoomFactor()));
        out += Line(QString::fromLatin1(name), w, w->rect(), w->isEnabled(), WidgetOn(w), text);
    }
    // The viewer's scroll bars, with how far the page is scrolled.
    for (const auto& [name, bar] : {std::pair{"ImgView.hbar", ImgView->horizontalScrollBar()},
                                    std::pair{"ImgView.vbar", ImgView->verticalScrollBar()}})
        if (bar->isVisible())
            out += Line(QString::fromLatin1(name), bar, bar->rect(), bar->isEnabled(), false,
                        QStringLiteral("%1 of %2").arg(bar->value()).arg(bar->maximum()));
    if (const QCheckBox* check = tlPage->findChild<QCheckBox*>(QStringLiteral("chkRotateSave")))
        out += Line(QStringLiteral("chkRotateSave"), check, check->rect(), check->isEnabled(), WidgetOn(check),
                    check->text());
    for (QAction* a : tlPage->actions()) {
        const QWidget* w = tlPage->widgetForAction(a);
        // Widgets placed in the tool bar, such as a combo box, are actions too; the cast keeps
        // only real tool buttons.
        if (!a->objectName().isEmpty() && w && w->isVisible() && qobject_cast<const QToolButton*>(w))
            out += Line(QStringLiteral("tool.") + a->objectName(), w, w->rect(), a->isEnabled(), a->isChecked(),
                        a->toolTip());
    }
    for (int t = 0; t < tabMain->count(); ++t)
        out += Line(QStringLiteral("tab%1").arg(t), tabMain->tabBar(), tabMain->tabBar()->tabRect(t), true,
                    tabMain->currentIndex() == t, tabMain->tabText(t));
    for (int list = 0; list < 2; ++list) {
        const QTreeView* view = lsvBill[size_t(list)];
        if (!view->isVisible())
            continue;
        for (int r = 0; r < lsvModel[size_t(list)]->count(); ++r) {
            const QModelIndex index = lsvModel[size_t(list)]->index(r, 0);
            const QRect rect = view->visualRect(index);
            // Rows scrolled out of sight are skipped; a row cut by the edge stays, with its full
            // rectangle, which may reach beyond the viewport.
            if (!rect.isValid() || !view->viewport()->rect().intersects(rect))
                continue;
            out += Line(QStringLiteral("lsvBill%1.row").arg(list), view->viewport(), rect, true,
                        view->selectionModel()->isSelected(index), index.data().toString());
        }
    }
    // Popups other than menus, such as a combo box's open list, add no lines.
    if (const QWidget* popup = QApplication::activePopupWidget())
        if (auto* menu = qobject_cast<const QMenu*>(popup))
            out += MenuLines(menu);
    if (const QWidget* modal = QApplication::activeModalWidget())
        out += ModalLines(modal);
    return out;
}

} // namespace billscan
