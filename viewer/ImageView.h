#pragma once

#include "Failure.h"

#include "ImagingError.h"
#include "Page.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollBar;

namespace billscan {

enum class FitMode { WholePage, PageWidth };
enum class MouseTool { None, Hand, Magnifier, ZoomIn, ZoomOut, ZoomRect };
// The keys that move between the pages of the shown bill.
enum class PageKey { Previous, Next, First, Last };

// Zoom factors the view accepts; a step past either end stops there. Below
// 2% a page is a few pixels; above 3200% a pixel fills a large part of the
// screen.
inline constexpr double kMinZoom = 0.02;
inline constexpr double kMaxZoom = 32.0;
// One zoom step (the toolbar's buttons, + and -, a click of the zoom tools,
// a notch of the wheel): a third larger, or a quarter smaller.
inline constexpr double kZoomInStep = 4.0 / 3.0;
inline constexpr double kZoomOutStep = 3.0 / 4.0;

// The viewer: holds one page, of a bill file or handed over (a page being
// scanned), and paints it at the zoom factor. A page larger than
// the view gets scroll bars; with the focus, the wheel scrolls (Ctrl+wheel
// zooms at the pointer), + and - zoom, Ctrl+0 fits the whole page, the
// arrows scroll, and Page Up/Down, Home and End ask for another page of the
// bill (pageKeyPressed): the view holds one page and the number of pages of
// its file, and knows no bill.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // The page shown; null when none is.
    const PagePtr& page() const { return page_; }

    // The page of the bill file setSourceFile loads (1-based).
    void setPageNumber(int page) { pageNumber_ = page; }
    int pageNumber() const { return pageNumber_; }
    // Shows page pageNumber() of the file at path; "" empties the view. A
    // file that cannot be read empties it too, and loaded() says why.
    void setSourceFile(const QString& path);
    // The file the page shown is of; "" while none is, or the page was
    // handed over.
    QString sourceFile() const { return sourceFile_; }
    // Pages of sourceFile(), counted once as the page was loaded; 0 while
    // no page of a file is held, or when they could not be counted
    // (pagesCounted() says why).
    int pageCount() const { return pageCount_; }
    const Outcome& pagesCounted() const { return pagesCounted_; }
    // Shows page, of no file.
    void setDib(PagePtr page);
    void refresh();
    void clearPicture();

    double zoomFactor() const { return zoom_; }
    // Keeps the point of the page at the centre of the view where it was.
    void setZoomFactor(double zoom);
    // Where the page is painted, in view pixels; empty when none is held.
    QRect pageRect() const;
    // The part of the view pages are painted in: all of it but the scroll
    // bars.
    QRect viewportRect() const;
    QScrollBar* horizontalScrollBar() const { return hbar_; }
    QScrollBar* verticalScrollBar() const { return vbar_; }
    void fit(FitMode mode);
    // Turns the held page (+90 a quarter turn left); throws ImagingError
    // when it cannot, the page staying as it was.
    void rotate(int degrees);
    // Quarter turns the shown page has been given with rotate() since it was
    // loaded (or set, refreshed, emptied), 0 to 3, counted to the left.
    int quarterTurns() const { return quarterTurns_; }
    // Stores the page as shown: page pageNumber() of billFile, which must be
    // the file it was loaded from, is rewritten turned by quarterTurns(), the
    // bill's other pages untouched. The view is then empty,
    // whether the file could be rewritten or not: the page on screen would
    // otherwise claim a state the file may not have. Throws ImagingError: for
    // a billFile other than the page's own before anything is touched (the
    // view stays as it is), for a failed rewrite after emptying the view,
    // the file being as it was.
    // store(page, quarterTurns) writes the turn into the bill (the batch's
    // own change of a bill file: the viewer writes no file).
    void saveTurns(const QString& billFile, const std::function<void(int page, int quarterTurns)>& store);

    MouseTool mouseTool() const { return tool_; }
    void setMouseTool(MouseTool tool);

    // Why the last file could not be shown; true while a page is shown or
    // the view was emptied on purpose.
    const Outcome& loaded() const { return loaded_; }

signals:
    // The held page or its source changed (loaded, emptied, turned).
    void pictureReplaced();
    // The operator zoomed with the wheel or the keys.
    void zoomedByUser();
    // The zoom in force changed, whatever changed it (a fit to a new page,
    // a rectangle, the buttons, the wheel).
    void zoomChanged();
    void pageKeyPressed(billscan::PageKey key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pictureChanged();
    void countPages();
    void setZoom(double zoom);   // clamped; zoomChanged when it changes
    // Zooms so that the page point under anchor (view pixels) stays there.
    void zoomAt(double zoom, QPointF anchor);
    QSize displaySize() const;
    // Scroll bars shown where the page is larger than the view, in step
    // with scroll_ (which they clamp).
    void layoutScrollBars();
    void scrollBy(QPointF delta);
    // The page reduced by 2^k (k >= 1), made on first use from level k - 1,
    // and the page at its own size (k = 0).
    const QImage& level(int k);

    PagePtr page_;
    QString sourceFile_;
    int pageNumber_ = 1;
    QSize pageSize_;      // pixels of the held page; empty when none
    std::vector<QImage> levels_;   // see level(); empty images not yet made
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    bool syncingBars_ = false;
    double zoom_ = 1.0;
    bool fitted_ = false;
    MouseTool tool_ = MouseTool::None;
    QPointF scroll_;       // how far a page larger than the view is scrolled
    bool dragging_ = false;
    QPoint pressPos_, lastPos_;
    QRect rubberBand_;     // the rectangle being dragged for a zoom
    QPoint lensPos_;       // the magnifier's centre while the button is down
    Outcome loaded_;
    int pageCount_ = 0;
    Outcome pagesCounted_;
    FitMode fitMode_ = FitMode::WholePage;
    int quarterTurns_ = 0;
};

} // namespace billscan
