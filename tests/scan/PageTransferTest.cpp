/*
 * Checks that a page turned into a header and a file descriptor comes back as the same page.
 * SealedPageFile fills the header and returns the descriptor; MappedPage takes both and gives a
 * page, or null when it refuses them. One test maps the same file twice for each of three pixel
 * formats, the other spoils a good header case by case and then offers an unsealed file. Closing
 * the descriptors is left to the tests.
 */
#include "PageTransfer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace billscan {
namespace {

PagePtr ColourPage()
{
    auto page = std::make_shared<Page>();
    // 37 pixels of 3 bytes make 111, so each row carries one byte of padding, which code assuming
    // packed rows would get wrong.
    page->image = QImage(37, 21, QImage::Format_RGB888);   // rows padded to 4 bytes
    for (int y = 0; y < page->image.height(); ++y)
        for (int x = 0; x < page->image.width(); ++x)
            page->image.setPixel(x, y, qRgb(x * 6, y * 11, 200));
    // Unequal, so that swapped axes would fail the test.
    page->xdpi = 300;
    page->ydpi = 150;
    return page;
}

// A page crosses whole: every pixel, its format and resolution; and what
// the program does to its pixels stays its own.
TEST(PageTransferTest, APageCrossesWholeAndWritesStayOnTheProgramsSide)
{
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_Mono}) {
        SCOPED_TRACE(int(format));
        PagePtr sent = ColourPage();
        if (format != QImage::Format_RGB888) {
            auto converted = std::make_shared<Page>(*sent);
            converted->image = sent->image.convertToFormat(format);
            sent = converted;
        }
        PageHeader h;
        const int fd = SealedPageFile(*sent, h);
        PagePtr got = MappedPage(h, fd);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->image, sent->image);
        EXPECT_EQ(got->xdpi, 300);
        EXPECT_EQ(got->ydpi, 150);
        QImage written = got->image;
        // QImage shares pixels until a write, so this detaches a private copy; the second mapping
        // below must still show the sent pixels.
        written.setPixel(0, 0, 1);
        PagePtr again = MappedPage(h, fd);
        ::close(fd);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->image, sent->image) << "the file is never written";
    }
}

// What a worker sends is checked before the program reads a byte of it.
TEST(PageTransferTest, AHeaderOrFileThatMakesNoPageIsRefused)
{
    const PagePtr page = ColourPage();
    PageHeader good;
    const int sealed = SealedPageFile(*page, good);
    struct Case {
        const char* name;
        std::function<void(PageHeader&)> spoil;
    };
    for (const Case& c : {Case{"format", [](PageHeader& h) { h.format = int(QImage::Format_ARGB32); }},
                          Case{"width", [](PageHeader& h) { h.width = 0; }},
                          Case{"height", [](PageHeader& h) { h.height = -3; }},
                          Case{"row length", [](PageHeader& h) { h.bytesPerLine -= 4; }},
                          Case{"taller than the file", [](PageHeader& h) { h.height *= 2; }},
                          Case{"huge", [](PageHeader& h) {
                              // The row length matches the width (3 bytes a pixel), so the two
                              // fields agree and only the total size is absurd. The shift needs
                              // qint64: 3 << 30 overflows an int.
                              h.width = 1 << 30;
                              h.bytesPerLine = qint64(3) << 30;
                          }}}) {
        PageHeader h = good;
        c.spoil(h);
        EXPECT_FALSE(MappedPage(h, sealed)) << c.name;
    }
    // A file that could still shrink under the mapping.
    const int open = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(open, 0);
    // Exactly the size the good header asks for, so only the missing seals can be the reason for
    // refusal.
    ASSERT_EQ(ftruncate(open, off_t(good.bytesPerLine * good.height)), 0);
    EXPECT_FALSE(MappedPage(good, open));
    ::close(open);
    ::close(sealed);
}

} // namespace
} // namespace billscan
