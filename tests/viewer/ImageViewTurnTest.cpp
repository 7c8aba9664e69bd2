/*
 * Checks how ImageView counts quarter turns and how saveTurns() hands them on to be stored. A
 * small bill is written to a temporary folder, loaded and turned on screen, then saved through
 * rotateTiffPage() and loaded again to see that its sides have changed places. A second bill
 * stands for the wrong file and must keep its bytes.
 */
#include "BillWriter.h"
#include "ImageView.h"
#include "TiffRotate.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace billscan::test {

namespace {

void writeBill(const QString& path, QSize size)
{
    Page page;
    page.image = QImage(size, QImage::Format_Grayscale8);
    page.image.fill(90);
    BillWriter writer(path);
    writer.add(page, TiffCompression::Deflate, 100);
    writer.commit();
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ImageViewTurn, SavesTheTurnsMadeSinceThePageWasLoaded)
{
    QTemporaryDir dir;
    const QString bill = dir.filePath(QStringLiteral("A1.tif"));
    const QString other = dir.filePath(QStringLiteral("A2.tif"));
    writeBill(bill, {80, 60});
    writeBill(other, {80, 60});
    const QByteArray untouched = bytesOf(other);

    ImageView view;
    try {
        view.rotate(90);
        ADD_FAILURE() << "nothing shown was turned";
    } catch (const Failure& e) {
        EXPECT_EQ(e.code(), kImagNoImage);
    }
    view.setSourceFile(bill);
    // The steps run on one view, so each expected count builds on the one before; the last -90
    // starts from 0 and wraps to 3.
    const struct {
        int degrees;
        int turns;   // counted to the left, 0 to 3
    } steps[] = {{90, 1}, {90, 2}, {-90, 1}, {-90, 0}, {-90, 3}};
    for (const auto& s : steps) {
        view.rotate(s.degrees);
        EXPECT_EQ(view.quarterTurns(), s.turns) << s.degrees;
    }
    view.setSourceFile(bill);
    EXPECT_EQ(view.quarterTurns(), 0) << "a load starts again";
    view.rotate(-90);

    // Another file than the page's own: refused before anything changes.
    const auto turn = [&](int page, int turns) { rotateTiffPage(bill, page, turns); };
    EXPECT_THROW(view.saveTurns(other, turn), Failure);
    EXPECT_EQ(view.sourceFile(), bill);
    EXPECT_EQ(view.quarterTurns(), 3);
    EXPECT_EQ(bytesOf(other), untouched);

    // The view is empty once this returns, so the bill is loaded again below: three quarter turns
    // make 60 x 80 of 80 x 60.
    view.saveTurns(bill, turn);
    EXPECT_TRUE(view.sourceFile().isEmpty());
    EXPECT_EQ(view.page(), nullptr);
    view.setSourceFile(bill);
    EXPECT_EQ(view.page()->width(), 60);
    EXPECT_EQ(view.page()->height(), 80);
}

} // namespace billscan::test
