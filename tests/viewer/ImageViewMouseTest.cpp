#include "ImageView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <vector>

#include <gtest/gtest.h>

namespace billscan::test {

namespace {

void mouse(ImageView& v, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), QPointF(v.mapToGlobal(pos)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&v, &e);
}

void drag(ImageView& v, QPoint from, QPoint to)
{
    mouse(v, QEvent::MouseButtonPress, from);
    mouse(v, QEvent::MouseMove, (from + to) / 2);
    mouse(v, QEvent::MouseMove, to);
    mouse(v, QEvent::MouseButtonRelease, to);
}

// The page point (page pixels) shown at a point of the view.
QPointF PageAt(const ImageView& v, QPoint pos)
{
    return QPointF(pos - v.pageRect().topLeft()) / v.zoomFactor();
}

void wheel(ImageView& v, QPoint pos, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent e(QPointF(pos), QPointF(v.mapToGlobal(pos)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&v, &e);
}

void key(ImageView& v, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(&v, &e);
}

class ImageViewMouseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto page = std::make_shared<Page>();
        page->image = QImage(400, 300, QImage::Format_Grayscale8);
        page->image.fill(200);
        for (int y = 0; y < 300; ++y)   // left half black, so enlarging shows
            std::fill_n(page->image.scanLine(y), 200, 0);
        view.resize(200, 150);
        view.setDib(page);
        view.fit(FitMode::WholePage);
        ASSERT_DOUBLE_EQ(view.zoomFactor(), 0.5);
    }
    ImageView view;
};

} // namespace

TEST_F(ImageViewMouseTest, ClickZoomsAboutThePointer)
{
    const struct {
        MouseTool tool;
        double zoom;
    } cases[] = {
        {MouseTool::None, 0.5},
        {MouseTool::Hand, 0.5},
        {MouseTool::ZoomIn, 0.5 * 4 / 3},
        {MouseTool::ZoomOut, 0.5 * 3 / 4},
    };
    for (const auto& c : cases) {
        view.fit(FitMode::WholePage);
        view.setMouseTool(c.tool);
        const QPoint at(60, 40);
        const QPointF under = PageAt(view, at);
        mouse(view, QEvent::MouseButtonPress, at);
        mouse(view, QEvent::MouseButtonRelease, at);
        EXPECT_DOUBLE_EQ(view.zoomFactor(), c.zoom) << int(c.tool);
        if (c.zoom > 0.5) {
            // Larger than the view, the page stays under the pointer.
            const QPointF now = PageAt(view, at);
            EXPECT_NEAR(now.x(), under.x(), 2.0);
            EXPECT_NEAR(now.y(), under.y(), 2.0);
        }
    }
}

TEST_F(ImageViewMouseTest, HandDragsTheEnlargedPage)
{
    view.setZoomFactor(2.0);   // 800 x 600 in a 200 x 150 view
    view.setMouseTool(MouseTool::Hand);
    const QRect before = view.pageRect();
    drag(view, {100, 75}, {60, 45});
    EXPECT_EQ(view.pageRect().topLeft(), before.topLeft() + QPoint(-40, -30));
    drag(view, {10, 10}, {190, 140});
    drag(view, {10, 10}, {190, 140});
    drag(view, {10, 10}, {190, 140});
    EXPECT_EQ(view.pageRect().topLeft(), QPoint(0, 0)) << "never past the page's edge";
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 2.0);
}

TEST_F(ImageViewMouseTest, DraggedRectangleFillsTheView)
{
    view.setMouseTool(MouseTool::ZoomRect);
    // The page (at 0.5) sits at the view's origin; this band covers page
    // pixels 100..200 x 100..175.
    drag(view, {50, 50}, {100, 87});
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 2.0);
    const QPointF centre = PageAt(view, {100, 75});
    EXPECT_NEAR(centre.x(), 150, 2.0);
    EXPECT_NEAR(centre.y(), 137, 2.0);

    const double zoom = view.zoomFactor();
    drag(view, {50, 50}, {52, 51});
    EXPECT_DOUBLE_EQ(view.zoomFactor(), zoom) << "a click is no rectangle";
}

TEST_F(ImageViewMouseTest, EnlargedPageIsPaintedWhereItIs)
{
    // Zoomed about the view's centre, the page's centre (where its black
    // left half meets the grey right half) stays in the middle of the view.
    view.setZoomFactor(8.0);
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(qGray(shown.pixel(90, 75)), 0);
    EXPECT_EQ(qGray(shown.pixel(110, 75)), 200);
    EXPECT_EQ(view.pageRect().topLeft(), QPoint(100 - 200 * 8, 75 - 150 * 8));

    // Dragged 50 pixels to the right, the edge follows.
    view.setMouseTool(MouseTool::Hand);
    drag(view, {100, 75}, {150, 75});
    const QImage moved = view.grab().toImage();
    EXPECT_EQ(qGray(moved.pixel(140, 75)), 0);
    EXPECT_EQ(qGray(moved.pixel(160, 75)), 200);
}

TEST_F(ImageViewMouseTest, MagnifierShowsOnlyWhileHeld)
{
    view.setMouseTool(MouseTool::Magnifier);
    const QImage plain = view.grab().toImage();
    mouse(view, QEvent::MouseButtonPress, {50, 40});
    EXPECT_NE(view.grab().toImage(), plain);
    mouse(view, QEvent::MouseButtonRelease, {50, 40});
    EXPECT_EQ(view.grab().toImage(), plain);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 0.5);
}

} // namespace billscan::test

namespace billscan::test {

// A page larger than the view gets scroll bars; the wheel scrolls it,
// Ctrl+wheel zooms at the pointer, the keys zoom, fit and scroll, and the
// page keys are handed to whoever knows the bill.
TEST_F(ImageViewMouseTest, ScrollBarsWheelAndKeysMoveAroundAnEnlargedPage)
{
    EXPECT_TRUE(view.horizontalScrollBar()->isHidden());
    EXPECT_TRUE(view.verticalScrollBar()->isHidden());

    view.setZoomFactor(4.0);   // 1600 x 1200
    ASSERT_FALSE(view.horizontalScrollBar()->isHidden());
    ASSERT_FALSE(view.verticalScrollBar()->isHidden());
    const QRect port = view.viewportRect();
    EXPECT_LT(port.width(), 200);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 1600 - port.width());
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 1200 - port.height());

    view.verticalScrollBar()->setValue(100);
    view.horizontalScrollBar()->setValue(300);
    EXPECT_EQ(view.pageRect().topLeft(), QPoint(-300, -100));
    wheel(view, {50, 50}, -1);   // one notch towards the user: down
    EXPECT_EQ(view.pageRect().top(), -160);
    EXPECT_EQ(view.verticalScrollBar()->value(), 160);
    wheel(view, {50, 50}, -1, Qt::ShiftModifier);
    EXPECT_EQ(view.pageRect().left(), -360);
    EXPECT_EQ(view.horizontalScrollBar()->value(), 360);
    key(view, Qt::Key_Right);
    key(view, Qt::Key_Up);
    EXPECT_EQ(view.pageRect().topLeft(), QPoint(-400, -120));

    const QPoint at(40, 30);
    const QPointF under = PageAt(view, at);
    wheel(view, at, 1, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 4.0 * 4 / 3);
    EXPECT_NEAR(PageAt(view, at).x(), under.x(), 1.0);
    EXPECT_NEAR(PageAt(view, at).y(), under.y(), 1.0);

    key(view, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 4.0);
    key(view, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 4.0 * 4 / 3);
    key(view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 0.5);
    EXPECT_TRUE(view.horizontalScrollBar()->isHidden());
    EXPECT_TRUE(view.verticalScrollBar()->isHidden());

    std::vector<PageKey> asked;
    QObject::connect(&view, &ImageView::pageKeyPressed, [&](PageKey k) { asked.push_back(k); });
    for (const int k : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home})
        key(view, k);
    EXPECT_EQ(asked, (std::vector<PageKey>{PageKey::Next, PageKey::Previous, PageKey::Last, PageKey::First}));
}

// Fitted to its width, a tall page leaves room for the vertical bar and
// needs no horizontal one; it is drawn right at every zoom, reduced or not.
TEST_F(ImageViewMouseTest, FitToWidthAndEveryZoomPaintThePage)
{
    view.resize(200, 100);
    view.fit(FitMode::PageWidth);
    EXPECT_TRUE(view.horizontalScrollBar()->isHidden());
    ASSERT_FALSE(view.verticalScrollBar()->isHidden());
    EXPECT_EQ(view.pageRect().width() + view.verticalScrollBar()->sizeHint().width(), 200);

    for (const double zoom : {0.1, 0.2, 0.3, 0.5, 0.7, 1.0, 1.5, 3.0}) {
        view.setZoomFactor(zoom);
        const QRect r = view.pageRect();
        const QImage shown = view.grab().toImage();
        const int mid = std::clamp(r.top() + r.height() / 2, 1, 98);
        // Left of the page's middle black, right of it grey (where in view).
        const int left = r.left() + r.width() / 4, right = r.left() + 3 * r.width() / 4;
        if (left >= 0 && left < view.viewportRect().width()) {
            EXPECT_LT(qGray(shown.pixel(left, mid)), 30) << zoom;
        }
        if (right >= 0 && right < view.viewportRect().width()) {
            EXPECT_NEAR(qGray(shown.pixel(right, mid)), 200, 8) << zoom;
        }
    }
}

} // namespace billscan::test
