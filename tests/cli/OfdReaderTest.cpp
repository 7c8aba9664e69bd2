// The OFD packages billscan-cli exports, opened by another program's reader:
// ofd.js in headless Chromium (tests/ofdjs, installed by scripts/deps) draws
// each page at the page's own resolution, and what it shows is held against
// the page stored in the bill.

#include "BillReader.h"
#include "ExportFixtures.h"
#include "KeptPages.h"
#include "TestFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace billscan::test {

namespace {

const QString kReaderFolder = QStringLiteral(BILLSCAN_OFDJS_DIR);

// What is missing for the reader to run, or nothing.
QString ReaderMissing()
{
    if (!HaveTool("node"))
        return QStringLiteral("node");
    if (!HaveTool("chromium") && qEnvironmentVariableIsEmpty("CHROMIUM"))
        return QStringLiteral("chromium (the Debian package)");
    for (const char* module : {"ofd.js/lib/ofd.umd.min.js", "playwright-core/package.json"})
        if (!QFileInfo::exists(kReaderFolder + QStringLiteral("/node_modules/") + QLatin1String(module)))
            return kReaderFolder + QStringLiteral("/node_modules (npm ci there)");
    return {};
}

struct ReaderPage {
    QImage image;
    std::vector<QSizeF> boxes;               // the page's, then each image object's
    std::map<QString, QString> opacityOf;    // each text laid over the page
};
struct ReaderFile {
    QString error;
    std::vector<ReaderPage> pages;
};

class OfdReaderTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        if (const QString missing = ReaderMissing(); !missing.isEmpty()) {
            // scripts/deps installs it, and CI runs scripts/deps.
            if (!qEnvironmentVariableIsEmpty("CI"))
                FAIL() << "the OFD reader needs " << missing.toStdString();
            GTEST_SKIP() << "the OFD reader needs " << missing.toStdString() << ": scripts/deps installs it";
        }
        QDir().mkpath(path("Batchs"));
    }

    // Writes the bills and gives each page as the bill file holds it.
    std::map<QString, std::vector<PagePtr>> writeBills(const std::map<QString, std::vector<PagePtr>>& bills)
    {
        std::map<QString, std::vector<PagePtr>> stored;
        for (const auto& [number, pages] : bills) {
            WriteBillFile(bill(number), pages);
            BillReader reader(bill(number));
            for (int k = 1; k <= reader.pageCount(); ++k) {
                reader.seek(k);
                stored[number].push_back(reader.decode());
            }
        }
        return stored;
    }
    QString bill(const QString& number) const { return path("Batchs/") + number + QStringLiteral(".tif"); }

    void exportBills(const QStringList& extra = {})
    {
        QProcess cli;
        cli.start(QStringLiteral(BILLSCAN_CLI), QStringList{QStringLiteral("--folder"), tmp_.path(), QStringLiteral("export"),
                                                            QStringLiteral("--to"), path("out"), QStringLiteral("--format"),
                                                            QStringLiteral("ofd")}
                                                    + extra);
        ASSERT_TRUE(cli.waitForFinished(60000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    }

    // Each bill's package drawn by the reader, a page at the resolution the
    // bill's page has.
    std::map<QString, ReaderFile> render(const std::map<QString, std::vector<PagePtr>>& bills)
    {
        QJsonArray files;
        for (const auto& [number, pages] : bills) {
            QJsonArray dpi;
            for (const PagePtr& page : pages)
                dpi.append(page->xdpi);
            files.append(QJsonObject{{QStringLiteral("ofd"), path("out/") + number + QStringLiteral(".ofd")},
                                     {QStringLiteral("dpi"), dpi}});
        }
        writeFile(path("job.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("out"), path("drawn")}, {QStringLiteral("files"), files}}).toJson());
        QProcess node;
        node.start(QStringLiteral("node"), {kReaderFolder + QStringLiteral("/render.mjs"), path("job.json")});
        std::map<QString, ReaderFile> drawn;
        if (!node.waitForFinished(120000) || node.exitCode() != 0) {
            ADD_FAILURE() << "the reader did not run: " << node.readAllStandardError().toStdString();
            return drawn;
        }
        const QJsonArray report = QJsonDocument::fromJson(node.readAllStandardOutput()).object()[QStringLiteral("files")].toArray();
        for (const QJsonValue& value : report) {
            const QJsonObject file = value.toObject();
            ReaderFile& got = drawn[QFileInfo(file[QStringLiteral("ofd")].toString()).completeBaseName()];
            got.error = file[QStringLiteral("error")].toString();
            for (const QJsonValue& p : file[QStringLiteral("pages")].toArray()) {
                ReaderPage page{QImage(p[QStringLiteral("png")].toString()), {}, {}};
                for (const QJsonValue& b : p[QStringLiteral("boxes")].toArray())
                    page.boxes.emplace_back(b[0].toDouble(), b[1].toDouble());
                for (const QJsonValue& t : p[QStringLiteral("texts")].toArray())
                    page.opacityOf[t[QStringLiteral("text")].toString()] = t[QStringLiteral("opacity")].toString();
                got.pages.push_back(std::move(page));
            }
        }
        return drawn;
    }
};

// The picture the reader drew of a page, from its top left corner, at the
// page's size; a null image when the picture is smaller, or larger by more
// than a rounding of the page's edges.
QImage Shown(const QImage& drawn, const Page& page)
{
    const QSize extra = drawn.size() - page.image.size();
    if (extra.width() < 0 || extra.height() < 0 || extra.width() > 3 || extra.height() > 3)
        return {};
    return drawn.copy(QRect(QPoint(0, 0), page.image.size()));
}

int PixelsDiffering(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return -1;
    int differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width(); ++i)
            differing += x.pixel(i, row) != y.pixel(i, row);
    return differing;
}

// The page as the reader shows it: its box and its one image's as large as
// the page, to the fraction of a pixel that layout rounds off; a bilevel page
// pixel for pixel, a grey or colour one within what its JPEG costs.
void ExpectShows(const ReaderPage& drawn, const Page& page)
{
    ASSERT_EQ(drawn.boxes.size(), 2u);
    for (const QSizeF& box : drawn.boxes) {
        EXPECT_NEAR(box.width(), page.width(), 0.1);
        EXPECT_NEAR(box.height(), page.height(), 0.1);
    }
    const QImage shown = Shown(drawn.image, page);
    ASSERT_FALSE(shown.isNull()) << "drawn " << drawn.image.width() << "x" << drawn.image.height() << " for "
                                 << page.width() << "x" << page.height();
    if (page.bitDepth() == 1)
        EXPECT_EQ(PixelsDiffering(page.image, shown), 0);
    else
        EXPECT_LT(MeanDifference(page.image, shown), 3.0);
}

} // namespace

// Every page shows as the bill stores it, at its own resolution, each bill
// with all its pages in order. Widths that are no multiple of 8 catch a
// bilevel row read with another row's padding.
TEST_F(OfdReaderTest, EveryPageShowsAsTheBillStoresIt)
{
    const std::map<QString, std::vector<PagePtr>> stored = writeBills({
        {QStringLiteral("G4"), {MakePage(Kind::Bilevel, 333, 250)}},
        {QStringLiteral("Grey"), {MakePage(Kind::Grey, 200, 300, 200)}},
        {QStringLiteral("Colour"), {MakePage(Kind::Colour, 301, 213, 150)}},
        {QStringLiteral("Mixed"),
         {MakePage(Kind::Bilevel, 299, 301), MakePage(Kind::Colour, 200, 150, 150), MakePage(Kind::Grey, 100, 100, 100)}},
        {QStringLiteral("Two"), {MakePage(Kind::Colour, 400, 300, 200), MakePage(Kind::Bilevel, 405, 300, 200)}},
    });
    exportBills();
    const std::map<QString, ReaderFile> drawn = render(stored);
    for (const auto& [number, pages] : stored) {
        SCOPED_TRACE(number.toStdString());
        ASSERT_TRUE(drawn.count(number));
        const ReaderFile& file = drawn.at(number);
        ASSERT_EQ(file.error, QString());
        ASSERT_EQ(file.pages.size(), pages.size());
        for (size_t k = 0; k < pages.size(); ++k) {
            SCOPED_TRACE(k + 1);
            ExpectShows(file.pages[k], *pages[k]);
            EXPECT_TRUE(file.pages[k].opacityOf.empty());
        }
    }
}

// A searchable package's words are there for the reader, each drawn with no
// ink: its pages show as the bill stores them, exactly as the same bill's
// plain package does.
TEST_F(OfdReaderTest, SearchableWordsAreFoundAndNeverSeen)
{
    const std::vector<PagePtr> pages = {MakePage(Kind::Bilevel, 600, 300), MakePage(Kind::Colour, 400, 300, 200)};
    std::map<QString, std::vector<PagePtr>> stored = writeBills({{QStringLiteral("P"), pages}});
    exportBills();
    stored.merge(writeBills({{QStringLiteral("W"), pages}}));
    const KeptPages results(path("Batchs"));
    const std::vector<QString> keys = BillPageKeys(bill(QStringLiteral("W")));
    ASSERT_EQ(keys.size(), 2u);
    results.keepWords(keys[0], PageText{600, 300, {{QStringLiteral("发票号码"), 60, 30, 240, 60, 84},
                                               {QStringLiteral("No.42"), 330, 30, 150, 60, 84}}});
    results.keepWords(keys[1], PageText{400, 300, {{QStringLiteral("合计"), 40, 80, 100, 40, 120}}});
    exportBills({QStringLiteral("--searchable")});

    const std::map<QString, ReaderFile> drawn = render(stored);
    ASSERT_TRUE(drawn.count(QStringLiteral("P")) && drawn.count(QStringLiteral("W")));
    const ReaderFile& plain = drawn.at(QStringLiteral("P"));
    const ReaderFile& searchable = drawn.at(QStringLiteral("W"));
    ASSERT_EQ(plain.error + searchable.error, QString());
    ASSERT_EQ(plain.pages.size(), 2u);
    ASSERT_EQ(searchable.pages.size(), 2u);
    const std::map<QString, QString> words[2] = {
        {{QStringLiteral("发票号码"), QStringLiteral("0")}, {QStringLiteral("No.42"), QStringLiteral("0")}},
        {{QStringLiteral("合计"), QStringLiteral("0")}}};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(searchable.pages[k].opacityOf, words[k]);
        ExpectShows(searchable.pages[k], *stored.at(QStringLiteral("W"))[k]);
        EXPECT_EQ(PixelsDiffering(searchable.pages[k].image, plain.pages[k].image), 0);
    }
}

} // namespace billscan::test
