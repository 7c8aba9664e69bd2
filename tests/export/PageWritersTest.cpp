/*
 * Runs the page writers on small made-up bills in a temporary folder and checks what they leave:
 * pages and tags of a TIFF through libtiff, size and density of a JPEG through QImageReader, whole
 * files byte for byte, and lines in the program's log. The first tests call the writers one after
 * another, so a later step sees the files and log lines of the earlier ones, and log counts are
 * totals for the test so far. The parameterised tests at the end run lists of jobs, writing a
 * job's file into one folder and again into a second for comparison.
 */
#include "ExportFixtures.h"
#include "Batch.h"
#include "PageWriters.h"
#include "WriteLog.h"

#include <QImageReader>

#include <tiffio.h>

namespace billscan::test {

namespace {

// Compression tag of every page of a TIFF file.
std::vector<int> Compressions(const QString& path)
{
    std::vector<int> out;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    // A file that does not open gives an empty list, so the caller's comparison fails instead of
    // the helper crashing.
    if (!t)
        return out;
    // TIFFOpen has already read the first directory, so the body must run before TIFFReadDirectory
    // moves on; a plain while loop would skip page 1.
    do {
        // TIFFGetField is variadic and writes 16 bits for this tag, so the variable must be
        // exactly uint16_t.
        uint16_t c = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &c);
        out.push_back(c);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

} // namespace

class WritersTest : public ProgramFolderTest {};

TEST_F(WritersTest, SaveToTiffReplacesAndAppendUsesOtherColourCompression)
{
    const QString bill = path("A1.tif");
    // Three pages to begin with, so that a save that added to the bill instead of replacing it
    // would show in the count.
    WriteBillFile(bill, {MakePage(Kind::Bilevel, 64, 64), MakePage(Kind::Bilevel, 64, 64), MakePage(Kind::Grey, 64, 64)});
    ASSERT_EQ(Compressions(bill).size(), 3u);

    ASSERT_TRUE(SaveToTIFF(*MakePage(Kind::Colour, 96, 64), bill));
    EXPECT_EQ(Compressions(bill), std::vector<int>{COMPRESSION_JPEG}) << "replaced, not extended";

    ASSERT_TRUE(SaveToTIFF_ApplePage(*MakePage(Kind::Colour, 96, 64), bill));
    EXPECT_EQ(Compressions(bill), (std::vector<int>{COMPRESSION_JPEG, COMPRESSION_JPEG}));
    // The two sides are encoded differently: chroma subsampled on the front,
    // at full resolution on the back.
    std::vector<int> subsampling;
    TIFF* t = TIFFOpen(QFile::encodeName(bill).constData(), "r");
    ASSERT_TRUE(t);
    do {
        uint16_t h = 0, v = 0;
        // The defaulted call fills in 2 by 2 when the tag is absent, where plain TIFFGetField
        // would leave the zeros.
        TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        // Both factors packed into one number: 2 by 2 gives 22, 1 by 1 gives 11.
        subsampling.push_back(h * 10 + v);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    EXPECT_EQ(subsampling, (std::vector<int>{22, 11}));

    const QString bw = path("B1.tif");
    ASSERT_TRUE(SaveToTIFF(*MakePage(Kind::Bilevel, 64, 64), bw));
    ASSERT_TRUE(SaveToTIFF_ApplePage(*MakePage(Kind::Bilevel, 64, 64), bw));
    EXPECT_EQ(Compressions(bw), (std::vector<int>{COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4}));
    // Names that start with a dot are hidden on Unix and are listed only with QDir::Hidden;
    // without it this check would pass whatever was left behind.
    EXPECT_EQ(QDir(tmp_.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_TRUE(logText().isEmpty());
}

TEST_F(WritersTest, FailedSaveLogsOnceWithItsCodeAndKeepsOldFile)
{
    const QString bill = path("A1.tif");
    WriteBillFile(bill, {MakePage(Kind::Bilevel, 64, 64)});
    // The whole file is kept, since an equal page count alone would not show a rewritten bill.
    const QByteArray before = readFile(bill);

    // No image: the save raises.
    EXPECT_FALSE(SaveToTIFF(Page(), bill));
    EXPECT_FALSE(SaveToTIFF_ApplePage(Page(), bill));
    EXPECT_EQ(readFile(bill), before);
    // The hyphen after the name matters: without it the SaveToTIFF_ApplePage line would be counted
    // here too.
    EXPECT_EQ(logText().count(QStringLiteral("mdlImageProcess-SaveToTIFF-")), 1);
    EXPECT_EQ(logText().count(QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-")), 1);
    EXPECT_EQ(logText().count(QStringLiteral("save: no image is held ImgControl.ImagError =5")), 2);

    // A file that cannot be made is a failed write; a bill gone before its
    // back page is none of the imaging layer's.
    EXPECT_FALSE(SaveToTIFF(*MakePage(Kind::Bilevel, 64, 64), path("no/such/folder/x.tif")));
    // The total is now 2: one line from the save without an image and one from this save. Code 6
    // has occurred once, while the two earlier failures carry code 5.
    EXPECT_EQ(logText().count(QStringLiteral("mdlImageProcess-SaveToTIFF-")), 2);
    EXPECT_EQ(logText().count(QStringLiteral(" ImgControl.ImagError =6")), 1);
    EXPECT_FALSE(SaveToTIFF_ApplePage(*MakePage(Kind::Bilevel, 64, 64), path("gone.tif")));
    EXPECT_TRUE(logText().contains(QStringLiteral("mdlImageProcess-SaveToTIFF_ApplePage-单据文件已不在：") + path("gone.tif")
                                   + QStringLiteral(" ImgControl.ImagError =0")));
    // Appending to a bill that is gone must not create it, or the back page would stand alone as a
    // new bill.
    EXPECT_FALSE(QFileInfo::exists(path("gone.tif")));

    EXPECT_FALSE(SaveToJPG2(path("missing.tif"), path("x.jpg"), false));
    EXPECT_EQ(logText().count(QStringLiteral("mdlImageProcess-SaveToJPG-")), 1);
    EXPECT_FALSE(QFileInfo::exists(path("x.jpg")));
}

TEST_F(WritersTest, SaveToJpgScalesHalfToEven)
{
    struct Case { int w, h; bool medium; int ow, oh; };
    // With medium the sides are scaled by 0.6, otherwise by 0.5. 707 * 0.6 = 424.2 gives 424. The
    // exact halves go to the even neighbour: 353.5 gives 354, 250.5 gives 250 and 251.5 gives 252.
    // Always rounding halves up would give 251 for the third case, always down 353 and 251 for the
    // second and fourth.
    const Case cases[] = {
        {500, 707, true, 300, 424}, {500, 707, false, 250, 354}, {501, 40, false, 250, 20}, {503, 40, false, 252, 20},
    };
    for (const Case& k : cases) {
        const QString bill = path("p.tif");
        WriteBillFile(bill, {MakePage(Kind::Colour, k.w, k.h, 200)});
        const QString out = path("p.jpg");
        ASSERT_TRUE(SaveToJPG2(bill, out, k.medium));
        QImageReader r(out);
        EXPECT_EQ(r.format(), QByteArray("jpeg"));
        EXPECT_EQ(r.size(), QSize(k.ow, k.oh)) << k.w << "x" << k.h;
        // Printed at the size of the bill, not at 50 or 60 % of it.
        const QImage jpeg = r.read();
        // Dots per metre times 0.0254 is dpi. A page of 500 pixels at 200 dpi saved 250 wide must
        // say about 100 dpi, so that it still prints 2.5 inches wide. The tolerance of 1 leaves
        // room for densities rounded to whole numbers.
        EXPECT_NEAR(jpeg.dotsPerMeterX() * 0.0254, 200.0 * k.ow / k.w, 1.0) << k.w << "x" << k.h;
        EXPECT_NEAR(jpeg.dotsPerMeterY() * 0.0254, 200.0 * k.oh / k.h, 1.0) << k.w << "x" << k.h;
    }
}

TEST_F(WritersTest, SaveToJpgTakesPageOneAfterAPdfConversion)
{
    const QString longBill = path("long.tif");
    WriteBillFile(longBill, {MakePage(Kind::Grey, 40, 40), MakePage(Kind::Grey, 40, 40), MakePage(Kind::Grey, 40, 40)});
    ASSERT_TRUE(SaveToPDF(longBill, path("long.pdf")));   // page 3 was the last one converted
    const QString single = path("one.tif");
    WriteBillFile(single, {MakePage(Kind::Colour, 100, 60)});
    // The bill has one page, so a page number left at 3 by the PDF conversion would find nothing
    // here. Half of 100 x 60 is the 50 x 30 expected below.
    EXPECT_TRUE(SaveToJPG2(single, path("one.jpg"), false));
    EXPECT_EQ(QImageReader(path("one.jpg")).size(), QSize(50, 30));
}

TEST_F(WritersTest, TifPagesCount)
{
    const QString bill = path("m.tif");
    WriteBillFile(bill, {MakePage(Kind::Bilevel, 32, 32), MakePage(Kind::Grey, 32, 32), MakePage(Kind::Colour, 32, 32)});
    EXPECT_EQ(TifPagesCount(bill), 3);
    writeFile(path("junk.tif"), "not an image at all");
    // A file that cannot be read counts as one page, not zero, and the error shows only in the
    // log.
    EXPECT_EQ(TifPagesCount(path("junk.tif")), 1);
    EXPECT_EQ(logText().count(QStringLiteral("mdlImageProcess-TifPagesCount Err:")), 1);
}

// The writers of the program (the scanner's bill writers, the export's page
// writers) and a failed one: none leaves anything behind that changes what
// a later one writes.
enum class Job { Front, Back, Jpeg, PdfGrey, PdfBilevel, FailedPdf, FailedTiff };

const char* JobName(Job job)
{
    // Indexed by the enum's value, so the names must keep the order of Job and a new job needs its
    // entry here.
    static const char* const names[] = {"Front", "Back", "Jpeg", "PdfGrey", "PdfBilevel", "FailedPdf", "FailedTiff"};
    return names[int(job)];
}

// One parameter of the suite: the jobs of one test, run in this order; a job may occur twice.
struct JobOrder {
    std::vector<Job> jobs;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in JobOrder's namespace. A
// failing order then reads like "PdfBilevel-Jpeg".
void PrintTo(const JobOrder& order, std::ostream* os)
{
    for (size_t i = 0; i < order.jobs.size(); ++i)
        *os << (i ? "-" : "") << JobName(order.jobs[i]);
}

class WriterOrderTest : public ProgramFolderTest, public ::testing::WithParamInterface<JobOrder> {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // Page 1 is colour, 2 grey and 3 bilevel. The numbers 2 and 3 in run() rely on this order,
        // and 9 on the bill having fewer pages.
        WriteBillFile(bill_, {MakePage(Kind::Colour, 100, 60), MakePage(Kind::Grey, 40, 30),
                              MakePage(Kind::Bilevel, 64, 64)});
        ASSERT_TRUE(QDir().mkpath(path("shared")) && QDir().mkpath(path("fresh")));
    }

    // Runs job with its output in folder: the file it wrote, or "" for a
    // job that writes none.
    QString run(Job job, const QString& folder)
    {
        const auto target = [&](const char* name) {
            const QString file = folder + u'/' + QLatin1String(name);
            QFile::remove(file);   // appending jobs start from the same file every time
            return file;
        };
        switch (job) {
        case Job::Front: {
            const QString file = target("front.tif");
            EXPECT_TRUE(SaveToTIFF(*MakePage(Kind::Colour, 96, 64), file));
            return file;
        }
        case Job::Back: {
            const QString file = target("back.tif");
            // QFile::copy refuses to overwrite, so this works on a repeated run only because
            // target() has removed the earlier file.
            EXPECT_TRUE(QFile::copy(bill_, file));
            EXPECT_TRUE(SaveToTIFF_ApplePage(*MakePage(Kind::Colour, 96, 64), file));
            return file;
        }
        case Job::Jpeg: {
            const QString file = target("page.jpg");
            EXPECT_TRUE(SaveToJPG2(bill_, file, true));
            return file;
        }
        case Job::PdfGrey: {
            const QString file = target("grey.pdf");
            EXPECT_TRUE(SavePDF(bill_, file, 2, true));
            return file;
        }
        case Job::PdfBilevel: {
            const QString file = target("bilevel.pdf");
            EXPECT_TRUE(SavePDF(bill_, file, 3, false));
            return file;
        }
        case Job::FailedPdf:
            EXPECT_FALSE(SavePDF(bill_, target("none.pdf"), 9, true));
            return {};
        case Job::FailedTiff:
            EXPECT_FALSE(SaveToTIFF(*MakePage(Kind::Grey, 40, 30), folder + QStringLiteral("/no/such/folder/none.tif")));
            return {};
        }
        return {};
    }

    // Initialised while the fixture is constructed, before SetUp() runs, so path() must already
    // work at that point.
    const QString bill_ = path("bill.tif");
};

TEST_P(WriterOrderTest, EachWriterWritesAfterOthersWhatItWritesAlone)
{
    for (const Job job : GetParam().jobs) {
        const QString written = run(job, path("shared"));
        // A failed job has no file to compare, but it has run, and the jobs after it in the list
        // follow its failure.
        if (written.isEmpty())
            continue;
        // The job runs a second time at once, into the other folder. The two files must match byte
        // for byte, so nothing in them may depend on the folder.
        const QByteArray expected = readFile(run(job, path("fresh")));
        // Two empty results would compare equal, so an empty file has to fail first.
        ASSERT_FALSE(expected.isEmpty()) << JobName(job);
        EXPECT_EQ(readFile(written), expected) << JobName(job);
    }
}

// The failing jobs stand first so that real writers follow them. In the first order the JPEG of
// page 1 comes right after a PDF of page 3.
INSTANTIATE_TEST_SUITE_P(
    Orders, WriterOrderTest,
    ::testing::Values(JobOrder{{Job::PdfBilevel, Job::Jpeg}},
                      JobOrder{{Job::Jpeg, Job::PdfGrey, Job::Front, Job::Back}},
                      JobOrder{{Job::Front, Job::Back, Job::PdfGrey, Job::PdfBilevel, Job::Jpeg, Job::Front}},
                      JobOrder{{Job::Back, Job::Front, Job::PdfBilevel, Job::PdfGrey, Job::Jpeg}},
                      JobOrder{{Job::FailedPdf, Job::Front, Job::PdfGrey, Job::Back, Job::Jpeg}},
                      JobOrder{{Job::FailedTiff, Job::Back, Job::PdfBilevel, Job::Front}}));

} // namespace billscan::test
