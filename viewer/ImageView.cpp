#include "ImageView.h"

#include "DisplayScale.h"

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
    const PagePtr page = control_.dib();
    pageSize_ = page ? page->image.size() : QSize();
    scaled_ = QPixmap();
    if (fitted_)
        fit(fitMode_);
    update();
    emit pictureReplaced();
}

void ImageView::rotate(int degrees)
{
    control_.rotate(degrees);
    pictureChanged();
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
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    fitted_ = false;
    update();
}

void ImageView::fit(FitMode mode)
{
    fitted_ = true;
    fitMode_ = mode;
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
    const QSize size(std::max(1, qRound(pageSize_.width() * zoom_)), std::max(1, qRound(pageSize_.height() * zoom_)));
    // Reducing a whole 300 dpi page is the costly part of showing it: do it
    // once per size, not on every repaint. Bilevel pages are reduced as grey
    // so thin strokes stay visible. Enlarged pages are drawn from the page at
    // its own size, so a high zoom never builds a giant pixmap.
    const QSize cacheSize = zoom_ < 1.0 ? size : pageSize_;
    if (scaled_.size() != cacheSize) {
        scaled_ = QPixmap::fromImage(zoom_ < 1.0 ? ReduceForDisplay(page->image, size) : page->image);
    }
    QPainter p(this);
    const QPoint topLeft(std::max(0, (width() - size.width()) / 2), std::max(0, (height() - size.height()) / 2));
    p.drawPixmap(QRect(topLeft, size), scaled_);
}

} // namespace billscan
