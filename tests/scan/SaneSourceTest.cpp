#include "SaneSource.h"

#include "DemoScanner.h"
#include "ScannerDialog.h"
#include "TestFolder.h"

#include <sane/sane.h>

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace billscan {
namespace {

// Plays the operator in the scanner's dialog: sets options by name, in
// order, through the dialog's apply, then scans or cancels.
class ScriptedDialog : public ScannerDialog {
public:
    std::vector<std::pair<QString, QVariant>> settings;
    bool scan = true;
    int shown = 0;

    bool edit(const QString&, std::vector<ScannerOption>& options, const Apply& apply) override
    {
        ++shown;
        for (const auto& setting : settings) {
            const QString& name = setting.first;
            const QVariant& value = setting.second;
            auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.name == name; });
            if (it == options.end()) {
                ADD_FAILURE() << "no option " << name.toStdString();
                continue;
            }
            ScannerOption edited = *it;
            edited.value = value;
            options = apply(edited);
        }
        return scan;
    }
};

class SaneSourceTest : public ::testing::Test {
protected:
    QString store() const { return tmp_.filePath("scanner.ini"); }

    // Opens test:0 with the given settings; -1 leaves a setting unsent.
    std::unique_ptr<SaneSource> openDemo(PaperSource source, int pixelType = -1, double dpi = 50)
    {
        auto s = std::make_unique<SaneSource>(store());
        s->chooseDevice("test:0");
        s->setPaperSource(source);
        s->open();
        if (pixelType >= 0)
            s->setPixelType(pixelType);
        if (dpi > 0)
            s->setResolution(dpi);
        return s;
    }

    static std::vector<PagePtr> acquireAll(SaneSource& s)
    {
        std::vector<PagePtr> pages;
        s.acquire([&](PagePtr page, bool*) { pages.push_back(std::move(page)); });
        return pages;
    }

    QTemporaryDir tmp_;
};

TEST_F(SaneSourceTest, ListsTheDemoScannerAndUsesTheFirstDeviceUntilOneIsChosen)
{
    SaneSource s(store());
    const QStringList names = s.devices();
    EXPECT_TRUE(names.contains("Noname frontend-tester (test:0)")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Noname frontend-tester (test:1)")) << names.join(", ").toStdString();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(s.chosenDevice(), names.front());
    EXPECT_EQ(s.describe("Noname frontend-tester (test:0)"), "Noname frontend-tester virtual device");
}

TEST_F(SaneSourceTest, ChoiceSurvivesANewSourceOverTheSameStore)
{
    {
        SaneSource s(store());
        s.devices();
        s.chooseDevice("Noname frontend-tester (test:1)");
    }
    SaneSource again(store());
    EXPECT_EQ(again.chosenDevice(), "Noname frontend-tester (test:1)");
    EXPECT_NO_THROW(again.open());

    // A choice stored by another program since (a second command line
    // with --device) does not take the scanner chosen here.
    SaneSource mine(store());
    mine.chooseDevice("test:0");
    SaneSource(store()).chooseDevice("test:1");
    EXPECT_EQ(mine.chosenDevice(), "Noname frontend-tester (test:0)");
    EXPECT_EQ(SaneSource(store()).chosenDevice(), "Noname frontend-tester (test:1)");
}

// USB scanners are named after their port; the remembered make and model
// find the scanner again under its new name.
TEST_F(SaneSourceTest, RememberedScannerIsFoundUnderANewName)
{
    {
        SaneSource s(store());
        s.devices();
        s.chooseDevice("Noname frontend-tester (test:1)");
    }
    QSettings(store(), QSettings::IniFormat).setValue("scanner/name", "test:9");
    SaneSource s(store());
    ASSERT_NO_THROW(s.open());
    EXPECT_EQ(s.chosenDevice(), "Noname frontend-tester (test:0)");
}

TEST_F(SaneSourceTest, OpeningAMissingDeviceNamesItAndSanesReason)
{
    SaneSource s(store());
    s.chooseDevice("nosuch:0");
    try {
        s.open();
        FAIL() << "opened a device that does not exist";
    } catch (const Failure& e) {
        EXPECT_EQ(e.description(), "无法打开扫描仪“nosuch:0”：扫描仪不存在或拒绝了请求");
        EXPECT_TRUE(e.logText().contains(QString::fromUtf8(sane_strstatus(SANE_STATUS_INVAL)))) << e.what();
    }
    s.close();   // closing what never opened does nothing
}

TEST_F(SaneSourceTest, UnknownPixelTypesAreRefused)
{
    SaneSource s(store());
    for (int type : {-1, 3})
        EXPECT_THROW(s.setPixelType(type), Failure) << type;
}

TEST_F(SaneSourceTest, FlatbedGivesOnePage)
{
    auto s = openDemo(PaperSource::Flatbed, 1);
    EXPECT_EQ(acquireAll(*s).size(), 1u);
}

// The demo feeder holds ten sheets; "no documents" after them is the normal
// end of the run.
TEST_F(SaneSourceTest, FeederGivesItsTenSheetsThenTheRunEnds)
{
    auto s = openDemo(PaperSource::Feeder, 0);
    const std::vector<PagePtr> pages = acquireAll(*s);
    EXPECT_EQ(pages.size(), 10u);
    for (const PagePtr& p : pages)
        EXPECT_EQ(p->image.format(), QImage::Format_Mono);
}

// The handler ends the run after sheet 3. Sheets the worker had already
// read come back as unhandled pages, and no sheet is started and thrown
// away: the next run gets exactly the sheets still in the feeder.
TEST_F(SaneSourceTest, CancelAfterThirdPageEndsTheRunWithoutLosingSheets)
{
    auto s = openDemo(PaperSource::Feeder, 0);
    int handled = 0;
    s->acquire([&](PagePtr, bool* cancel) {
        if (++handled == 3)
            *cancel = true;
    });
    EXPECT_EQ(handled, 3);
    const std::vector<PagePtr> unhandled = s->takeUnhandledPages();
    const size_t readAhead = unhandled.size();
    EXPECT_LE(readAhead, SaneSource::kReadAhead);
    for (const PagePtr& p : unhandled)
        EXPECT_EQ(p->image.format(), QImage::Format_Mono);
    EXPECT_TRUE(s->takeUnhandledPages().empty()) << "given once";

    const size_t rest = acquireAll(*s).size();
    EXPECT_EQ(3 + readAhead + rest, 10u);
}

// Closing the window while a feeder run is going calls close() from inside
// the run: the worker still uses the device, so it is closed only when the
// run has ended.
TEST_F(SaneSourceTest, CloseDuringARunTakesEffectWhenTheRunEnds)
{
    auto s = openDemo(PaperSource::Feeder, 0);
    int handled = 0;
    s->acquire([&](PagePtr, bool* cancel) {
        ++handled;
        s->close();
        *cancel = true;
    });
    EXPECT_EQ(handled, 1);
    EXPECT_THROW(s->acquire([](PagePtr, bool*) {}), Failure);   // closed now
}

struct PixelCase {
    const char* name;
    int pixelType;
    double asked, fitted;   // the device takes whole dpi
    QImage::Format format;
};

inline void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class SanePixelTypeTest : public SaneSourceTest, public ::testing::WithParamInterface<PixelCase> {};

// The demo device has no line-art mode: black and white comes through its
// grey mode at 1 bit. Its default picture is solid black, so every page must
// read as black.
TEST_P(SanePixelTypeTest, PageHasTheFormatAndResolutionAsked)
{
    const PixelCase& c = GetParam();
    auto s = openDemo(PaperSource::Flatbed, c.pixelType, c.asked);
    const std::vector<PagePtr> pages = acquireAll(*s);
    ASSERT_EQ(pages.size(), 1u);
    const Page& page = *pages.front();
    EXPECT_EQ(page.image.format(), c.format);
    EXPECT_EQ(page.xdpi, c.fitted);
    EXPECT_EQ(page.ydpi, c.fitted);
    // The scan area is 80 mm wide: the resolution reached the device.
    EXPECT_NEAR(page.width(), 80 / 25.4 * c.fitted, 1.0);
    EXPECT_EQ(qGray(page.image.pixel(page.width() / 2, page.height() / 2)), 0);
    if (c.format == QImage::Format_Mono) {
        EXPECT_EQ(page.image.color(0), qRgb(255, 255, 255));
        EXPECT_EQ(page.image.color(1), qRgb(0, 0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, SanePixelTypeTest,
                         ::testing::Values(PixelCase{"BlackWhite", 0, 50, 50, QImage::Format_Mono},
                                           PixelCase{"Grey", 1, 75, 75, QImage::Format_Grayscale8},
                                           PixelCase{"Colour", 2, 60.6, 61, QImage::Format_RGB888}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    QString mode;
    int depth;
    bool threePass;
    const char* expected;   // tests/data/sane/color-pattern-*.png
    QImage::Format format;
};

inline void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SaneFrameTest : public SaneSourceTest, public ::testing::WithParamInterface<FrameCase> {};

// Every kind of data the demo device can send (1-, 8- and 16-bit grey, RGB
// at 8 and 16 bits, three single-colour frames), read in small odd-sized
// pieces, makes the same picture as SANE's own scanimage wrote for the same
// settings (the files of tests/data/sane, 16-bit samples by their high byte;
// three-pass compared with its one-pass scan). The settings go through the
// scanner's dialog. (A page of unknown height is the misbehaving driver's.)
TEST_P(SaneFrameTest, PageMatchesScanimage)
{
    const FrameCase& c = GetParam();
    ScriptedDialog dialog;
    dialog.settings = {{"source", "Flatbed"}, {"mode", c.mode}, {"depth", c.depth}};
    // Three single-colour frames must make the picture of one RGB frame.
    if (c.threePass)
        dialog.settings.push_back({"three-pass", true});
    dialog.settings.insert(dialog.settings.end(), {{"test-picture", "Color pattern"}, {"resolution", 50},
                                                   {"read-limit", true}, {"read-limit-size", 997}});

    SaneSource s(store());
    s.setDialog(&dialog);
    s.chooseDevice("test:0");
    s.setShowDialog(true);
    s.open();
    ASSERT_TRUE(s.showDialog());
    const std::vector<PagePtr> pages = acquireAll(s);
    EXPECT_EQ(dialog.shown, 1);
    ASSERT_EQ(pages.size(), 1u);

    const QImage expected(QStringLiteral(BILLSCAN_TEST_DATA "/sane/color-pattern-%1.png").arg(QLatin1String(c.expected)));
    ASSERT_FALSE(expected.isNull());
    const QImage& got = pages.front()->image;
    EXPECT_EQ(got.format(), c.format);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got.convertToFormat(QImage::Format_RGB32) == expected.convertToFormat(QImage::Format_RGB32));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SaneFrameTest,
    ::testing::Values(FrameCase{"Grey1", "Gray", 1, false, "grey1", QImage::Format_Mono},
                      FrameCase{"Grey8", "Gray", 8, false, "grey8", QImage::Format_Grayscale8},
                      FrameCase{"Grey16", "Gray", 16, false, "grey16", QImage::Format_Grayscale8},
                      FrameCase{"Rgb8", "Color", 8, false, "rgb8", QImage::Format_RGB888},
                      FrameCase{"Rgb16", "Color", 16, false, "rgb16", QImage::Format_RGB888},
                      FrameCase{"ThreePass8", "Color", 8, true, "rgb8", QImage::Format_RGB888},
                      FrameCase{"ThreePass16", "Color", 16, true, "rgb16", QImage::Format_RGB888}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaneSourceTest, CancellingTheDialogEndsTheRunWithNoPages)
{
    ScriptedDialog dialog;
    dialog.scan = false;
    SaneSource s(store());
    s.setDialog(&dialog);
    s.chooseDevice("test:0");
    s.setShowDialog(true);
    s.open();
    EXPECT_TRUE(acquireAll(s).empty());
    EXPECT_EQ(dialog.shown, 1);
}

struct ReadErrorCase {
    const char* name;
    const char* returnValue;   // the demo device's read-return-value
    SANE_Status status;
    const char* shown;
};

void PrintTo(const ReadErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaneReadErrorTest : public SaneSourceTest, public ::testing::WithParamInterface<ReadErrorCase> {};

// The demo device made to answer its reads with an error, as a jammed
// feeder or an open cover does. The run ends with the scanner, the page and
// the reason in Chinese; the log line keeps SANE's own words. The device's
// own cancel can then block (it joins a reader thread that may never end):
// the worker is given up after its patience, and the next run starts afresh.
TEST_P(SaneReadErrorTest, TheRunEndsNamingScannerPageAndReason)
{
    const ReadErrorCase& c = GetParam();
    ScriptedDialog dialog;
    dialog.settings = {{QStringLiteral("source"), QStringLiteral("Automatic Document Feeder")},
                       {QStringLiteral("read-return-value"), QString::fromLatin1(c.returnValue)}};
    SaneSource s(store());
    s.setDialog(&dialog);
    s.chooseDevice("test:0");
    s.setShowDialog(true);
    SaneSource::Limits limits;
    limits.patience = std::chrono::seconds(1);
    s.setLimits(limits);
    try {
        s.open();
        acquireAll(s);
        ADD_FAILURE() << "the run ended without the device's error";
    } catch (const Failure& e) {
        const QString shown = "扫描仪“test:0”，第1页：" + QString::fromUtf8(c.shown);
        EXPECT_EQ(e.description(), shown);
        EXPECT_EQ(e.logText(), shown + " (SANE: " + QString::fromUtf8(sane_strstatus(c.status)) + ")");
    }
    s.close();
    dialog.settings = {{QStringLiteral("source"), QStringLiteral("Flatbed")},
                       {QStringLiteral("read-return-value"), QStringLiteral("Default")}};
    s.open();
    EXPECT_EQ(acquireAll(s).size(), 1u) << "the next run scans";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneReadErrorTest,
    ::testing::Values(ReadErrorCase{"Jammed", "SANE_STATUS_JAMMED", SANE_STATUS_JAMMED, "进纸器卡纸"},
                      ReadErrorCase{"CoverOpen", "SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN, "扫描仪盖板打开"},
                      ReadErrorCase{"Busy", "SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY, "扫描仪忙或被其他程序占用"},
                      ReadErrorCase{"Connection", "SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR, "与扫描仪的连接失败"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two pages a bill ask for the duplex feeder; the demo device has none, so
// its front-side feeder runs as before.
TEST_F(SaneSourceTest, DuplexWithoutADuplexFeederUsesTheFeeder)
{
    auto s = openDemo(PaperSource::Flatbed, 0);
    s->setDuplex(true);
    EXPECT_EQ(acquireAll(*s).size(), 10u);
}

} // namespace
} // namespace billscan
