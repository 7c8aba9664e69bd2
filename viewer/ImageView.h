#pragma once

#include "ImageControl.h"

#include <QPixmap>
#include <QWidget>

namespace billscan {

enum class FitMode { WholePage, PageWidth };

// The on-screen image control: owns an ImageControl (the page and its save
// settings) and paints the held page at the zoom factor.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    ImageControl& control() { return control_; }
    const ImageControl& control() const { return control_; }

    // Loading through the view keeps the picture on screen in step.
    void setPageNumber(int page) { control_.setPageNumber(page); }
    int pageNumber() const { return control_.pageNumber(); }
    void setSourceFile(const QString& path);
    QString sourceFile() const { return control_.sourceFile(); }
    void setDib(PagePtr page);
    void refresh();
    void clearPicture();

    double zoomFactor() const { return zoom_; }
    void setZoomFactor(double zoom);
    void fit(FitMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pictureChanged();

    ImageControl control_;
    QSize pageSize_;      // pixels of the held page; empty when none
    QPixmap scaled_;      // the page at the size it is painted, made once per size
    double zoom_ = 1.0;
    bool fitted_ = false;
    FitMode fitMode_ = FitMode::WholePage;
};

} // namespace billscan
