// Where the invisible text of a searchable PDF goes, for boxes at the ends of
// what a words file can hold.

#include "PdfTextLayer.h"
#include "PdfWriter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <climits>

using namespace billscan;

namespace {

struct BoxCase {
    const char* what;
    PageWord word;
    double x, y;   // where the text matrix puts the word, in points
};

void PrintTo(const BoxCase& c, std::ostream* os)
{
    *os << c.what;
}

class TextPlacementTest : public ::testing::TestWithParam<BoxCase> {};

// A page of 100 x 100 pixels at 72 dpi: a pixel is a point, y up from 100.
TEST_P(TextPlacementTest, WordGoesWhereItsBoxSays)
{
    const PdfImage image{{}, {}, {}, 100, 100, 72, 72};
    PageText text;
    text.width = 100;
    text.height = 100;
    text.words = {GetParam().word};
    PdfTextLayer layer;
    const QByteArray ops = layer.operators(image, text);
    const QRegularExpression tm(QStringLiteral("1 0 0 1 (\\S+) (\\S+) Tm"));
    const QRegularExpressionMatch m = tm.match(QString::fromLatin1(ops));
    ASSERT_TRUE(m.hasMatch()) << ops.toStdString();
    EXPECT_DOUBLE_EQ(m.captured(1).toDouble(), GetParam().x);
    EXPECT_DOUBLE_EQ(m.captured(2).toDouble(), GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, TextPlacementTest,
    ::testing::Values(
        BoxCase{"on its baseline", {QStringLiteral("word"), 10, 20, 30, 10, 28}, 10, 72},
        BoxCase{"baseline unknown: the box's bottom", {QStringLiteral("word"), 10, 20, 30, 10, 0}, 10, 70},
        // top + height and top + 2 * height past INT_MAX: the word is far
        // below the page, not wrapped round to far above it.
        BoxCase{"bottom beyond INT_MAX",
                {QStringLiteral("word"), 10, INT_MAX - 50, 30, 100, 0}, 10, 100 - (double(INT_MAX) + 50)},
        BoxCase{"baseline beyond what an int can reach from the top",
                {QStringLiteral("word"), 10, INT_MAX - 10, 30, INT_MAX, INT_MAX}, 10, 100 - double(INT_MAX)},
        BoxCase{"top at INT_MIN", {QStringLiteral("word"), 0, INT_MIN, 30, INT_MAX, 0}, 0, 100}));

} // namespace
