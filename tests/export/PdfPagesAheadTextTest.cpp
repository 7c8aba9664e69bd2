/*
 * Checks that PdfPagesAhead hands out a bill's pages with the words kept for them in the batch
 * folder. Words are stored through KeptPages under the keys of the first bill's pages only, and
 * the text engine is cut off from its data by an environment variable. For either bill, next()
 * then gives an item with the page count first and the pages after it.
 */
#include "ExportFixtures.h"
#include "KeptPages.h"
#include "PdfPagesAhead.h"
#include "TiffWriter.h"

#include <QTemporaryDir>

namespace billscan::test {

namespace {

PageText WordsOf(const QString& word)
{
    PageText text;
    text.width = 64;
    text.height = 48;
    // The box runs from 4 to 34 across and from 6 to 16 down, with the baseline at 15, so it lies
    // inside the 64 x 48 page.
    text.words = {{word, 4, 6, 30, 10, 15}};
    return text;
}

} // namespace

// Pages whose words the background worker has read carry them without the
// engine; a page without kept words and without an engine fails with the
// reason instead of going out without its text.
TEST(PdfPagesAheadTextTest, PagesCarryTheirKeptWords)
{
    QTemporaryDir batch;
    const QString first = batch.filePath(QStringLiteral("1.tif"));
    const QString second = batch.filePath(QStringLiteral("2.tif"));
    writeTiffPage(first, *MakePage(Kind::Bilevel, 64, 48), TiffCompression::Group4, 80, false);
    // The last argument, true here, adds the page to the file, which gives the first bill its two
    // pages.
    writeTiffPage(first, *MakePage(Kind::Colour, 64, 48), TiffCompression::Jpeg, 80, true);
    writeTiffPage(second, *MakePage(Kind::Grey, 64, 48), TiffCompression::Jpeg, 80, false);
    const KeptPages results(batch.path());
    const std::vector<QString> keys = BillPageKeys(first);
    ASSERT_EQ(keys.size(), 2u);
    // A different word for each page, so that swapped pages or keys would show.
    results.keepWords(keys[0], WordsOf(QStringLiteral("发票")));
    results.keepWords(keys[1], WordsOf(QStringLiteral("INVOICE")));

    QTemporaryDir noData;
    const QByteArray oldPrefix = qgetenv("TESSDATA_PREFIX");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // was set is kept apart for the restore.
    const bool hadPrefix = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", QFile::encodeName(noData.path()));
    {
        // Created only after the variable points to the empty folder, and destroyed at the end of
        // this block, before the old value comes back.
        PdfPagesAhead ahead({first, second}, batch.path());
        EXPECT_EQ(ahead.next(0).count, 2);
        for (const QString& word : {QStringLiteral("发票"), QStringLiteral("INVOICE")}) {
            const PdfPagesAhead::Item page = ahead.next(0);
            ASSERT_EQ(page.kind, PdfPagesAhead::Item::Kind::Page);
            // These two stop the test before the text is dereferenced and its first word is read.
            ASSERT_TRUE(page.text);
            ASSERT_EQ(page.text->words.size(), 1u);
            EXPECT_EQ(page.text->words[0].text, word);
        }
        EXPECT_EQ(ahead.pageKeys(0), keys) << "the colour page's key is taken by a converter";
        EXPECT_EQ(ahead.next(1).count, 1);
        const PdfPagesAhead::Item unread = ahead.next(1);
        EXPECT_EQ(unread.kind, PdfPagesAhead::Item::Kind::PageFailed);
        EXPECT_FALSE(unread.failure->description().isEmpty());
    }
    if (hadPrefix)
        qputenv("TESSDATA_PREFIX", oldPrefix);
    else
        qunsetenv("TESSDATA_PREFIX");
}

} // namespace billscan::test
