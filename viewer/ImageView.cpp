#include "ImageView.h"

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
    pictureChanged();
}

void ImageView::setDib(PagePtr page)
{
    control_.setDib(std::move(page));
    pictureChanged();
}

void ImageView::refresh()
{
    control_.refresh();
    update();
}

void ImageView::clearPicture()
{
    control_.clearPicture();
    pictureChanged();
}

void ImageView::pictureChanged()
{
    const PagePtr page = control_.dib();
    pixmap_ = page ? QPixmap::fromImage(page->image) : QPixmap();
    if (fitted_)
        fit(fitMode_);
    update();
}

void ImageView::setZoomFactor(double zoom)
{
    zoom_ = std::clamp(zoom, 0.01, 20.0);
    fitted_ = false;
    update();
}

void ImageView::fit(FitMode mode)
{
    fitted_ = true;
    fitMode_ = mode;
    if (pixmap_.isNull() || width() <= 0 || height() <= 0) {
        update();
        return;
    }
    const double zx = double(width()) / pixmap_.width();
    const double zy = double(height()) / pixmap_.height();
    zoom_ = mode == FitMode::WholePage ? std::min(zx, zy) : zx;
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
    if (pixmap_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
    const QSizeF size(pixmap_.width() * zoom_, pixmap_.height() * zoom_);
    const QPointF topLeft(std::max(0.0, (width() - size.width()) / 2), std::max(0.0, (height() - size.height()) / 2));
    p.drawPixmap(QRectF(topLeft, size), pixmap_, pixmap_.rect());
}

} // namespace billscan
