#include "ImageView.h"

#include "DisplayScale.h"
#include "FileOps.h"
#include "TiffRotate.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace billscan {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(pal);
}

void ImageView::setSourceFile(const QString& path)
{
    control_.setSourceFile(path);
    // The control empties itself on a bad file; the clerk must see why
    // instead of a grey area that looks like a slow load.
    loadFailure_ = !path.isEmpty() && control_.imagError() != 0 ? control_.errorDescription() : QString();
    pictureChanged();
}

void ImageView::setDib(PagePtr page)
{
    control_.setDib(std::move(page));
    loadFailure_.clear();
    pictureChanged();
}

void ImageView::refresh()
{
    // The control may hold another page, or the same page processed.
    control_.refresh();
    pictureChanged();
}

void ImageView::clearPicture()
{
    control_.clearPicture();
    loadFailure_.clear();
    pictureChanged();
}

void ImageView::pictureChanged()
{
    quarterTurns_ = 0;
    const PagePtr page = control_.dib();
    pageSize_ = page ? page->image.size() : QSize();
    scaled_ = QPixmap();
    scroll_ = QPointF();
    if (fitted_)
        fit(fitMode_);
    update();
    emit pictureReplaced();
}

void ImageView::rotate(int degrees)
{
    control_.rotate(degrees);
    const int turns = quarterTurns_ + degrees / 90;
    pictureChanged();
    quarterTurns_ = ((turns % 4) + 4) % 4;
}

void ImageView::saveTurns(const QString& billFile)
{
    const QString source = sourceFile();
    if (source.isEmpty() || !SameFile(billFile, source))
        throw ImagingError(kImagBadArgument, billFile,
                           QStringLiteral("the viewer shows %1, not this file").arg(source.isEmpty() ? QStringLiteral("no file") : source));
    const int page = pageNumber();
    const int turns = quarterTurns_;
    setSourceFile(QString());
    clearPicture();
    rotateTiffPage(billFile, page, turns);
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

void ImageView::setZoomFactor(double zoom)
{
    zoomAt(zoom, QPointF(width() / 2.0, height() / 2.0));
}

void ImageView::zoomAt(double zoom, QPointF anchor)
{
    const QRect before = pageRect();
    const double old = zoom_;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    fitted_ = false;
    if (!before.isEmpty()) {
        const QPointF pagePoint = (anchor - QPointF(before.topLeft())) / old;
        scroll_ = pagePoint * zoom_ - anchor;
    }
    update();
}

QSize ImageView::displaySize() const
{
    return QSize(std::max(1, qRound(pageSize_.width() * zoom_)), std::max(1, qRound(pageSize_.height() * zoom_)));
}

QRect ImageView::pageRect() const
{
    if (pageSize_.isEmpty())
        return {};
    const QSize size = displaySize();
    // A page smaller than the view sits in its middle; a larger one is
    // scrolled, never past its edges.
    const auto place = [](int view, int page, double scroll) {
        return page <= view ? (view - page) / 2 : -std::clamp(qRound(scroll), 0, page - view);
    };
    return QRect(QPoint(place(width(), size.width(), scroll_.x()), place(height(), size.height(), scroll_.y())), size);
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
        zoomAt(zoom_ * (4.0 / 3.0), event->position());
        break;
    case MouseTool::ZoomOut:
        zoomAt(zoom_ * (3.0 / 4.0), event->position());
        break;
    case MouseTool::ZoomRect:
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
        const QRect r = pageRect();
        scroll_ = QPointF(-r.left(), -r.top()) - QPointF(pos - lastPos_);
        update();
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
            const QPointF centre = (band.center() - QPointF(r.topLeft())) / zoom_;
            zoom_ = std::clamp(zoom_ * std::min(double(width()) / band.width(), double(height()) / band.height()),
                               kMinZoom, kMaxZoom);
            fitted_ = false;
            scroll_ = centre * zoom_ - QPointF(width() / 2.0, height() / 2.0);
        }
    }
    update();
}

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
    zoom_ = std::clamp(mode == FitMode::WholePage ? std::min(zx, zy) : zx, kMinZoom, kMaxZoom);
    update();
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fitted_)
        fit(fitMode_);
}

void ImageView::paintEvent(QPaintEvent*)
{
    const PagePtr page = control_.dib();
    if (!page || pageSize_.isEmpty()) {
        if (!loadFailure_.isEmpty()) {
            QPainter p(this);
            p.setPen(Qt::white);
            p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                       QStringLiteral("无法显示该单据：") + loadFailure_);
        }
        return;
    }
    const QSize size = displaySize();
    // Reducing a whole 300 dpi page is the costly part of showing it: do it
    // once per size, not on every repaint. Bilevel pages are reduced as grey
    // so thin strokes stay visible. Enlarged pages are drawn from the page at
    // its own size, so a high zoom never builds a giant pixmap.
    const QSize cacheSize = zoom_ < 1.0 ? size : pageSize_;
    if (scaled_.size() != cacheSize) {
        scaled_ = QPixmap::fromImage(zoom_ < 1.0 ? ReduceForDisplay(page->image, size) : page->image);
    }
    QPainter p(this);
    const QRect r = pageRect();
    // Only the part in view is drawn: at a high zoom the whole page would be
    // tens of thousands of pixels across.
    const QRect visible = r.intersected(rect());
    if (!visible.isEmpty()) {
        const double sx = double(scaled_.width()) / r.width(), sy = double(scaled_.height()) / r.height();
        const QRectF source((visible.left() - r.left()) * sx, (visible.top() - r.top()) * sy, visible.width() * sx,
                            visible.height() * sy);
        p.drawPixmap(QRectF(visible), scaled_, source);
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
        const QRectF source(centre.x() - lens.width() / (2 * z), centre.y() - lens.height() / (2 * z),
                            lens.width() / z, lens.height() / z);
        const QRect target(lensPos_ - QPoint(lens.width() / 2, lens.height() / 2), lens);
        p.fillRect(target, QColor(0x80, 0x80, 0x80));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(target), page->image, source);
        p.setPen(QPen(QColor(40, 40, 40), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(target);
    }
}

} // namespace billscan
