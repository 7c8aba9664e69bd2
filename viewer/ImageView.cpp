/*
 * Shows one page of a bill in a widget that zooms, scrolls and turns it. A page comes in through
 * setSourceFile() or setDib(), and both end in pictureChanged(), which resets what was derived
 * from the page before. The place of the page follows from pageSize_, zoom_ and scroll_ through
 * pageRect(), on which painting, zooming and dragging rely. After a change of zoom or widget size,
 * layoutScrollBars() limits scroll_ and brings the two bars in line with it. Painting takes its
 * pixels from levels_, copies of the page halved step by step and made when first needed.
 */
#include "ImageView.h"

#include "BillReader.h"
#include "DisplayScale.h"
#include "Failure.h"
#include "Files.h"
#include "PageOps.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <new>

namespace billscan {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    // Qt fills the widget with this grey before paintEvent(), which therefore draws nothing around
    // the page.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(pal);
    // A click gives the view the keys, so Page Down turns the page instead
    // of moving the bill list on.
    setFocusPolicy(Qt::StrongFocus);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {hbar_, vbar_}) {
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setSingleStep(40);
        // layoutScrollBars() sets syncingBars_ while it writes to the bars. Without that check
        // their whole-number values would come back here and cut the fraction off scroll_.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            if (syncingBars_)
                return;
            (bar == hbar_ ? scroll_.rx() : scroll_.ry()) = value;
            update();
        });
    }
}

// The view is emptied first and sourceFile_ is set only after the page was read, so a Failure
// leaves neither page nor name. It is kept in loaded_, whose reason paintEvent() draws; an empty
// path leaves loaded_ good and the view blank.
void ImageView::setSourceFile(const QString& path)
{
    page_.reset();
    sourceFile_.clear();
    loaded_ = true;
    if (!path.isEmpty()) {
        try {
            page_ = readBillPage(path, pageNumber_);
            sourceFile_ = path;
        } catch (const Failure& e) {
            // The clerk must see why instead of a grey area that looks like
            // a slow load.
            loaded_ = e.during(QStringLiteral("show"), path);
        }
    }
    // Has to follow the load, as it counts the pages of sourceFile_.
    countPages();
    pictureChanged();
}

// Sets pageCount_ and pagesCounted_ together. Without a file, or when reading it throws a
// std::exception, the count is 0 and pagesCounted_ holds the reason, so a page already loaded
// stays on screen even if its file can't be counted.
void ImageView::countPages()
{
    pageCount_ = 0;
    pagesCounted_ = true;
    const QString& file = sourceFile_;
    if (file.isEmpty()) {
        pagesCounted_ = Outcome::Failed(QStringLiteral("no page of a file is shown"));
        return;
    }
    try {
        pageCount_ = BillReader(file).pageCount();
    } catch (const std::exception& e) {
        pagesCounted_ = AsFailure(e).during(QStringLiteral("count pages"), file);
    }
}

// The page belongs to no file afterwards, so its count is 0 and saveTurns() refuses it.
void ImageView::setDib(PagePtr page)
{
    page_ = normalizedPage(std::move(page));
    sourceFile_.clear();
    loaded_ = true;
    countPages();
    pictureChanged();
}

void ImageView::refresh()
{
    pictureChanged();
}

void ImageView::clearPicture()
{
    page_.reset();
    sourceFile_.clear();
    loaded_ = true;
    countPages();
    pictureChanged();
}

// Has to run after page_ is replaced, because pageSize_ and levels_ are derived from it. A fitted
// view is fitted anew to the new page, while a zoom set by hand stays. The signal goes out last,
// when zoom, bars and scroll position suit the page.
void ImageView::pictureChanged()
{
    quarterTurns_ = 0;
    pageSize_ = page_ ? page_->image.size() : QSize();
    levels_.clear();
    scroll_ = QPointF();
    if (fitted_)
        fit(fitMode_);
    // fit() returns early when there is no page and is skipped for a zoom set by hand, so the bars
    // are laid out here too; without a page this hides them.
    layoutScrollBars();
    update();
    emit pictureReplaced();
}

void ImageView::rotate(int degrees)
{
    if (!page_)
        throw ImagingError(kImagNoImage, "rotate: no image is held");
    try {
        // page_ is replaced only once the turned page exists, so running out of memory leaves the
        // old page and its count as they were.
        page_ = rotatedPage(*page_, degrees);
    } catch (const std::bad_alloc&) {
        throw ImagingError(kImagBadArgument, "rotate: not enough memory");
    }
    // Worked out now because pictureChanged() sets quarterTurns_ to 0.
    const int turns = quarterTurns_ + degrees / 90;
    // The reduced copies made so far turn with the page (a small part of
    // the work of making them again).
    std::vector<QImage> reduced = std::move(levels_);
    pictureChanged();
    // Level 0 is left out: it is the page itself, and level() takes it afresh from page_.
    for (size_t k = 1; k < reduced.size(); ++k)
        if (!reduced[k].isNull()) {
            if (levels_.size() <= k)
                levels_.resize(k + 1);
            // Qt turns an image clockwise for a positive angle, while positive degrees here count
            // to the left, hence the minus.
            levels_[k] = reduced[k].transformed(QTransform().rotate(-degrees));
        }
    // The remainder of a negative number is negative in C++, so 4 is added: -1 becomes 3, and 4
    // becomes 0.
    quarterTurns_ = ((turns % 4) + 4) % 4;
}

// Throws before anything changes unless billFile is the file shown. Page number and turns are
// copied first, since emptying the view resets the count. The view has let go of its page before
// store runs, which is called even for 0 turns; if store throws, the view stays empty.
void ImageView::saveTurns(const QString& billFile, const std::function<void(int page, int quarterTurns)>& store)
{
    const QString source = sourceFile();
    if (source.isEmpty() || !SameFile(billFile, source))
        throw ImagingError(kImagBadArgument, billFile,
                           QStringLiteral("the viewer shows %1, not this file").arg(source.isEmpty() ? QStringLiteral("no file") : source));
    const int page = pageNumber();
    const int turns = quarterTurns_;
    setSourceFile(QString());
    clearPicture();
    store(page, turns);
}

void ImageView::setMouseTool(MouseTool tool)
{
    tool_ = tool;
    switch (tool) {
    case MouseTool::None: unsetCursor(); break;
    case MouseTool::Hand: setCursor(Qt::OpenHandCursor); break;
    case MouseTool::Magnifier:
    case MouseTool::ZoomIn:
    case MouseTool::ZoomOut:
    case MouseTool::ZoomRect: setCursor(Qt::CrossCursor); break;
    }
}

// Limits the zoom and signals only a real change. It leaves the scroll position and the bars
// alone, so a caller must lay out the bars afterwards.
void ImageView::setZoom(double zoom)
{
    const double old = zoom_;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom_ != old)
        emit zoomChanged();
}

void ImageView::setZoomFactor(double zoom)
{
    zoomAt(zoom, QPointF(width() / 2.0, height() / 2.0));
}

// Keeps the page point under anchor where it is. With the page's corner at (-300, -100), zoom 4
// and anchor (50, 50), that point is (87.5, 37.5); at zoom 8 it lies at (700, 300), so scroll_
// becomes (650, 250). layoutScrollBars() then limits scroll_, so near an edge, or on a page
// smaller than the view, the point may still move.
void ImageView::zoomAt(double zoom, QPointF anchor)
{
    // Taken before setZoom(), because pageRect() works with the current zoom_.
    const QRect before = pageRect();
    const double old = zoom_;
    setZoom(zoom);
    // From here on a resize keeps this zoom instead of fitting the page again.
    fitted_ = false;
    if (!before.isEmpty()) {
        const QPointF pagePoint = (anchor - QPointF(before.topLeft())) / old;
        scroll_ = pagePoint * zoom_ - anchor;
    }
    layoutScrollBars();
    update();
}

// Asks isHidden() and not the visible state, which is false for a child as long as its window is
// not shown; the layout thus also holds before the widget appears.
QRect ImageView::viewportRect() const
{
    return QRect(0, 0, std::max(0, width() - (vbar_->isHidden() ? 0 : vbar_->sizeHint().width())),
                 std::max(0, height() - (hbar_->isHidden() ? 0 : hbar_->sizeHint().height())));
}

void ImageView::layoutScrollBars()
{
    const QSize size = pageSize_.isEmpty() ? QSize() : displaySize();
    const int across = vbar_->sizeHint().width(), down = hbar_->sizeHint().height();
    // One bar takes room from the other direction: settle in a few rounds.
    bool needH = false, needV = false;
    // With bars 16 pixels thick, a page of 195 x 160 in a view of 200 x 150 first needs only the
    // vertical bar. That leaves 184 pixels across, so the second round adds the horizontal one.
    for (int round = 0; round < 3; ++round) {
        needH = !size.isEmpty() && size.width() > width() - (needV ? across : 0);
        needV = !size.isEmpty() && size.height() > height() - (needH ? down : 0);
    }
    syncingBars_ = true;
    hbar_->setVisible(needH);
    vbar_->setVisible(needV);
    // viewportRect() depends on which bars are hidden, so it is asked after both have been set.
    const QRect view = viewportRect();
    hbar_->setGeometry(0, height() - down, view.width(), down);
    vbar_->setGeometry(width() - across, 0, across, view.height());
    const int maxX = size.isEmpty() ? 0 : std::max(0, size.width() - view.width());
    const int maxY = size.isEmpty() ? 0 : std::max(0, size.height() - view.height());
    scroll_ = QPointF(std::clamp(scroll_.x(), 0.0, double(maxX)), std::clamp(scroll_.y(), 0.0, double(maxY)));
    hbar_->setRange(0, maxX);
    hbar_->setPageStep(std::max(1, view.width()));
    hbar_->setValue(qRound(scroll_.x()));
    vbar_->setRange(0, maxY);
    vbar_->setPageStep(std::max(1, view.height()));
    vbar_->setValue(qRound(scroll_.y()));
    syncingBars_ = false;
}

void ImageView::scrollBy(QPointF delta)
{
    if (pageSize_.isEmpty())
        return;
    const QRect r = pageRect();
    // Where the page fits the view, r is centred and this start is zero or negative;
    // layoutScrollBars() brings the result back to 0.
    scroll_ = QPointF(-r.left(), -r.top()) + delta;
    layoutScrollBars();
    update();
}

void ImageView::wheelEvent(QWheelEvent* event)
{
    if (pageSize_.isEmpty())
        return QWidget::wheelEvent(event);
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // A notch zooms as one step of the zoom buttons, at the pointer.
        if (angle.y() != 0) {
            // The wheel reports 120 for a notch, so half a notch zooms by the square root of
            // kZoomInStep and a notch back by its inverse.
            zoomAt(zoom_ * std::pow(kZoomInStep, angle.y() / 120.0), event->position());
            emit zoomedByUser();
        }
    } else {
        // Three lines of 20 pixels a notch, as text views scroll.
        QPointF delta = event->pixelDelta().isNull() ? -QPointF(angle) / 120.0 * 60.0 : -QPointF(event->pixelDelta());
        // Shift turns an upright wheel sideways, unless the device already reports a sideways
        // movement.
        if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0)
            delta = QPointF(delta.y(), 0);
        // A notch towards the user reports -120, which gives a delta of +60: scroll_ grows and the
        // page moves up.
        scrollBy(delta);
    }
    event->accept();
}

void ImageView::keyPressEvent(QKeyEvent* event)
{
    const QPointF centre = QRectF(viewportRect()).center();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomAt(zoom_ * kZoomInStep, centre);
        emit zoomedByUser();
        break;
    case Qt::Key_Minus:
        zoomAt(zoom_ * kZoomOutStep, centre);
        emit zoomedByUser();
        break;
    case Qt::Key_0:
        // Zero fits the page only together with Ctrl; alone it is passed on.
        if (!ctrl)
            return QWidget::keyPressEvent(event);
        fit(FitMode::WholePage);
        emit zoomedByUser();
        break;
    case Qt::Key_Left: scrollBy({-40, 0}); break;
    case Qt::Key_Right: scrollBy({40, 0}); break;
    case Qt::Key_Up: scrollBy({0, -40}); break;
    case Qt::Key_Down: scrollBy({0, 40}); break;
    // The page keys only emit a signal; the receiver decides which page to load.
    case Qt::Key_PageUp: emit pageKeyPressed(PageKey::Previous); break;
    case Qt::Key_PageDown: emit pageKeyPressed(PageKey::Next); break;
    case Qt::Key_Home: emit pageKeyPressed(PageKey::First); break;
    case Qt::Key_End: emit pageKeyPressed(PageKey::Last); break;
    default: return QWidget::keyPressEvent(event);
    }
    event->accept();
}

// At least one pixel each way, because paintEvent() divides by the width and height of this size.
QSize ImageView::displaySize() const
{
    return QSize(std::max(1, qRound(pageSize_.width() * zoom_)), std::max(1, qRound(pageSize_.height() * zoom_)));
}

QRect ImageView::pageRect() const
{
    if (pageSize_.isEmpty())
        return {};
    const QSize size = displaySize();
    const QRect view = viewportRect();
    // A page smaller than the view sits in its middle; a larger one is
    // scrolled, never past its edges.
    const auto place = [](int view, int page, double scroll) {
        // In a view of 200, a page of 100 starts at 50 whatever the scroll value; a page of 800
        // scrolled by 300 starts at -300 and can go no further than -600.
        return page <= view ? (view - page) / 2 : -std::clamp(qRound(scroll), 0, page - view);
    };
    return QRect(QPoint(place(view.width(), size.width(), scroll_.x()), place(view.height(), size.height(), scroll_.y())),
                 size);
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || pageSize_.isEmpty() || tool_ == MouseTool::None)
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    pressPos_ = lastPos_ = event->position().toPoint();
    switch (tool_) {
    case MouseTool::Hand:
        setCursor(Qt::ClosedHandCursor);
        break;
    case MouseTool::Magnifier:
        lensPos_ = pressPos_;
        update();
        break;
    case MouseTool::ZoomIn:
        zoomAt(zoom_ * kZoomInStep, event->position());
        break;
    case MouseTool::ZoomOut:
        zoomAt(zoom_ * kZoomOutStep, event->position());
        break;
    case MouseTool::ZoomRect:
        // Still empty, so paintEvent() draws no band until the mouse moves.
        rubberBand_ = QRect(pressPos_, QSize());
        break;
    case MouseTool::None:
        break;
    }
}

void ImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    switch (tool_) {
    case MouseTool::Hand: {
        // Start from where the page is, so a drag after the page hit an
        // edge moves it at once.
        scrollBy(-QPointF(pos - lastPos_));
        break;
    }
    case MouseTool::Magnifier:
        lensPos_ = pos;
        update();
        break;
    case MouseTool::ZoomRect:
        rubberBand_ = QRect(pressPos_, pos).normalized();
        update();
        break;
    default:
        break;
    }
    // Each move is measured from the one before: going from (100, 75) over (80, 60) to (60, 45)
    // scrolls twice by (20, 15).
    lastPos_ = pos;
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    if (tool_ == MouseTool::Hand)
        setCursor(Qt::OpenHandCursor);
    if (tool_ == MouseTool::ZoomRect) {
        const QRectF band = QRectF(QPointF(pressPos_), event->position()).normalized();
        rubberBand_ = QRect();
        // A click without a drag is not a rectangle to fill the view with.
        if (band.width() >= 4 && band.height() >= 4) {
            const QRect r = pageRect();
            // Taken in page pixels before the zoom changes. In a view of 200 x 150 at zoom 0.5
            // with the page at the origin, a band from (50, 50) to (100, 87) has its centre at
            // page point (150, 137).
            const QPointF centre = (band.center() - QPointF(r.topLeft())) / zoom_;
            // The smaller ratio keeps the whole band in view: 200 / 50 = 4 against 150 / 37 =
            // 4.05, so zoom 0.5 becomes 2.
            setZoom(zoom_ * std::min(double(width()) / band.width(), double(height()) / band.height()));
            fitted_ = false;
            scroll_ = centre * zoom_ - QRectF(viewportRect()).center();
            layoutScrollBars();
        }
    }
    update();
}

// Mode and fitted_ are stored even when there is no page or no room yet, so that pictureChanged()
// or resizeEvent() can fit later. The early return also keeps the divisions below from dividing by
// zero.
void ImageView::fit(FitMode mode)
{
    fitted_ = true;
    fitMode_ = mode;
    scroll_ = QPointF();
    if (pageSize_.isEmpty() || width() <= 0 || height() <= 0) {
        update();
        return;
    }
    const double zx = double(width()) / pageSize_.width();
    const double zy = double(height()) / pageSize_.height();
    if (mode == FitMode::WholePage) {
        setZoom(std::min(zx, zy));
    } else {
        // A page taller than the view at this width needs the vertical bar,
        // which takes its width from the page.
        const bool tall = pageSize_.height() * zx > height();
        // A page of 400 x 300 in a view of 200 x 100 would be 150 high at zoom 0.5, so it is
        // fitted to 200 less the bar's width.
        setZoom(double(width() - (tall ? vbar_->sizeHint().width() : 0)) / pageSize_.width());
    }
    layoutScrollBars();
    update();
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fitted_)
        fit(fitMode_);
    else
        layoutScrollBars();
}

// Makes copy k on first use, from copy k - 1, and keeps it until pictureChanged(). Sizes are
// rounded up, so a width of 331 goes to 166, 83 and 42. The reference points into levels_ and
// holds only until that vector grows or is cleared.
const QImage& ImageView::level(int k)
{
    if (levels_.size() <= size_t(k))
        levels_.resize(size_t(k) + 1);
    if (!levels_[size_t(k)].isNull())
        return levels_[size_t(k)];
    const PagePtr& page = page_;
    QImage made;
    // Drawn as they are: the painter converts only the pixels it draws.
    if (k == 0) {
        made = page->image;
    } else if (k == 1) {
        const QSize half((pageSize_.width() + 1) / 2, (pageSize_.height() + 1) / 2);
        made = ReduceForDisplay(page->image, half);
    } else {
        const QImage above = level(k - 1);
        made = above.scaled((above.width() + 1) / 2, (above.height() + 1) / 2, Qt::IgnoreAspectRatio,
                            Qt::SmoothTransformation);
    }
    levels_[size_t(k)] = std::move(made);
    return levels_[size_t(k)];
}

void ImageView::paintEvent(QPaintEvent*)
{
    const PagePtr& page = page_;
    if (!page || pageSize_.isEmpty()) {
        if (!loaded_) {
            QPainter p(this);
            p.setPen(Qt::white);
            p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                       QStringLiteral("无法显示该单据：") + loaded_.reason());
        }
        return;
    }
    // Drawn from the page reduced by the power of two at or just above the
    // zoom (made once a page, a quarter of the pixels a step down), and only
    // the part in view: a zoom or a scroll costs the view's pixels, not the
    // page's. Bilevel pages are reduced as grey so thin strokes stay visible.
    QPainter p(this);
    const QRect r = pageRect();
    const QRect visible = r.intersected(viewportRect());
    if (!visible.isEmpty()) {
        int k = 0;
        // At zoom 0.3 this stops at k = 1, the half-size copy, since a quarter would have to be
        // enlarged; at 0.25 it reaches k = 2.
        while (k < 12 && zoom_ * double(1 << (k + 1)) <= 1.0)
            ++k;
        const QImage& image = level(k);
        // Measured from the real sizes and not from the power of two, because both the copies and
        // the page's rectangle are rounded to whole pixels.
        const double sx = double(image.width()) / r.width(), sy = double(image.height()) / r.height();
        const QRectF source((visible.left() - r.left()) * sx, (visible.top() - r.top()) * sy, visible.width() * sx,
                            visible.height() * sy);
        // Smoothing is for reducing only; from zoom 1 up the pixels keep hard edges.
        p.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
        p.drawImage(QRectF(visible), image, source);
    }
    if (dragging_ && tool_ == MouseTool::ZoomRect && !rubberBand_.isEmpty()) {
        p.setPen(QPen(QColor(0, 90, 200), 1, Qt::DashLine));
        p.setBrush(QColor(0, 90, 200, 40));
        p.drawRect(rubberBand_.adjusted(0, 0, -1, -1));
    }
    if (dragging_ && tool_ == MouseTool::Magnifier) {
        // The area under the pointer at three times the shown size, drawn
        // from the page itself so small print becomes readable.
        const QSize lens(240, 160);
        const double z = zoom_ * 3.0;
        const QPointF centre = (QPointF(lensPos_) - QPointF(r.topLeft())) / zoom_;
        // At zoom 0.5, z is 1.5, so the lens of 240 x 160 shows about 160 x 107 page pixels around
        // the pointer.
        const QRectF source(centre.x() - lens.width() / (2 * z), centre.y() - lens.height() / (2 * z),
                            lens.width() / z, lens.height() / z);
        const QRect target(lensPos_ - QPoint(lens.width() / 2, lens.height() / 2), lens);
        // Near an edge the source reaches beyond the page, and this grey shows there instead of
        // the picture below.
        p.fillRect(target, QColor(0x80, 0x80, 0x80));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(target), page->image, source);
        p.setPen(QPen(QColor(40, 40, 40), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(target);
    }
}

} // namespace billscan
