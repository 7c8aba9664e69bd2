#include "SaneSource.h"

#include "DemoScanner.h"
#include "MisbehavingDriver.h"
#include "SaneStatus.h"
#include "ScannerDialog.h"

#include <sane/sane.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

namespace billscan {
namespace {

using std::chrono::milliseconds;

const ScannerOption* Find(const std::vector<ScannerOption>& options, const char* name)
{
    for (const ScannerOption& o : options) {
        if (o.name == QLatin1String(name))
            return &o;
    }
    return nullptr;
}

// The scanner's dialog as a test: hands the options the worker described
// and the apply that sends edits back, then cancels the scan.
class InspectingDialog : public ScannerDialog {
public:
    std::function<void(std::vector<ScannerOption>&, const Apply&)> inspect;
    bool edit(const QString&, std::vector<ScannerOption>& options, const Apply& apply) override
    {
        inspect(options, apply);
        return false;
    }
};

// Opens test:0 in a worker and lets inspect look at its options.
void InspectDemo(const std::function<void(std::vector<ScannerOption>&, const ScannerDialog::Apply&)>& inspect)
{
    QTemporaryDir tmp;
    InspectingDialog dialog;
    bool inspected = false;
    dialog.inspect = [&](std::vector<ScannerOption>& options, const ScannerDialog::Apply& apply) {
        inspected = true;
        inspect(options, apply);
    };
    SaneSource s(tmp.filePath("scanner.ini"));
    s.setDialog(&dialog);
    s.chooseDevice("test:0");
    s.setShowDialog(true);
    s.open();
    s.acquire([](PagePtr, bool*) { ADD_FAILURE() << "scanned"; });
    EXPECT_TRUE(inspected);
}

// The process under the C locale, as in a service or a test run: the
// worker it starts inherits it.
class CLocale {
public:
    CLocale() : old_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
    ~CLocale() { std::setlocale(LC_ALL, old_.c_str()); }

private:
    std::string old_;
};

// The dialog's words come from SANE's Chinese catalogue whatever the
// locale; a list shows its entries in Chinese where SANE has a translation
// and as the backend wrote them where it has none, and the value behind
// each entry, the one that goes back to the device, is the backend's own.
TEST(SaneWorkerTest, OptionsAreDescribedInChineseAndTakeTheBackendsValues)
{
    CLocale cLocale;
    InspectDemo([](std::vector<ScannerOption>& options, const ScannerDialog::Apply& apply) {
        struct Title {
            const char *option, *title, *description;
        };
        for (const Title& t : {Title{"mode", "扫描模式", "选择扫描模式 (例如线稿、单色、彩色)。"},
                               Title{"resolution", "扫描分辨率", "设置扫描图像的分辨率。"},
                               Title{"source", "扫描来源", "如果选择了自动输稿器，它将在 10 次扫描后处于“空”状态。"}}) {
            const ScannerOption* o = Find(options, t.option);
            ASSERT_TRUE(o) << t.option;
            EXPECT_EQ(o->title, QString::fromUtf8(t.title));
            EXPECT_EQ(o->description, QString::fromUtf8(t.description));
        }
        struct Choice {
            const char *option, *value, *shown;
        };
        for (const Choice& c : {Choice{"mode", "Color", "彩色"}, Choice{"mode", "Gray", "灰阶"},
                                Choice{"source", "Automatic Document Feeder", "自动输稿器"},
                                Choice{"test-picture", "Color pattern", "彩色图案"},
                                Choice{"read-return-value", "SANE_STATUS_JAMMED", "SANE_STATUS_JAMMED"}}) {
            SCOPED_TRACE(c.shown);
            const ScannerOption* o = Find(options, c.option);
            ASSERT_TRUE(o);
            ASSERT_EQ(o->choices.size(), o->choiceTexts.size());
            const qsizetype i = o->choiceTexts.indexOf(QString::fromUtf8(c.shown));
            ASSERT_GE(i, 0) << o->choiceTexts.join(", ").toStdString();
            EXPECT_EQ(o->choices[i].toString(), QString::fromUtf8(c.value));
            ScannerOption edited = *o;
            edited.value = o->choices[i];
            options = apply(edited);
            EXPECT_EQ(Find(options, c.option)->value.toString(), QString::fromUtf8(c.value));
        }
    });
}

// The shown text is no value of the device's: it refuses it. The operator
// reads why in Chinese; the log has the option's and value's own names and
// SANE's words.
TEST(SaneWorkerTest, RefusedValueIsExplainedInChineseAndLoggedWithSanesText)
{
    InspectDemo([](std::vector<ScannerOption>& options, const ScannerDialog::Apply& apply) {
        const ScannerOption* mode = Find(options, "mode");
        ASSERT_TRUE(mode);
        ScannerOption edited = *mode;
        edited.value = QStringLiteral("彩色");
        try {
            apply(edited);
            FAIL() << "the device took a shown text as its value";
        } catch (const Failure& e) {
            EXPECT_EQ(e.description(), "扫描仪“test:0”不接受设置“扫描模式”= 彩色：扫描仪不存在或拒绝了请求");
            EXPECT_EQ(e.logText(), "扫描仪“test:0”不接受设置“扫描模式”= 彩色（mode=彩色）：扫描仪不存在或拒绝了请求"
                                   " (SANE: " + QString::fromUtf8(sane_strstatus(SANE_STATUS_INVAL)) + ")");
        }
        edited.value = QStringLiteral("Gray");
        EXPECT_EQ(Find(apply(edited), "mode")->value.toString(), "Gray") << "the device still answers";
    });
}

struct StatusCase {
    SANE_Status status;
    const char* shown;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << sane_strstatus(c.status);
}

class SaneStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SaneStatusTest, OursForTheOperatorSanesTooInTheLog)
{
    const StatusCase& c = GetParam();
    const Failure e = SaneError(c.status, QStringLiteral("扫描仪“test:0”，第2页"));
    EXPECT_EQ(e.description(), "扫描仪“test:0”，第2页：" + QString::fromUtf8(c.shown));
    EXPECT_EQ(e.logText(), e.description() + " (SANE: " + QString::fromUtf8(sane_strstatus(c.status)) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneStatusTest,
    ::testing::Values(StatusCase{SANE_STATUS_GOOD, "没有错误"},
                      StatusCase{SANE_STATUS_UNSUPPORTED, "扫描仪不支持此操作"},
                      StatusCase{SANE_STATUS_CANCELLED, "扫描已取消"},
                      StatusCase{SANE_STATUS_DEVICE_BUSY, "扫描仪忙或被其他程序占用"},
                      StatusCase{SANE_STATUS_INVAL, "扫描仪不存在或拒绝了请求"},
                      StatusCase{SANE_STATUS_EOF, "扫描仪没有更多数据"},
                      StatusCase{SANE_STATUS_JAMMED, "进纸器卡纸"},
                      StatusCase{SANE_STATUS_NO_DOCS, "进纸器中没有纸"},
                      StatusCase{SANE_STATUS_COVER_OPEN, "扫描仪盖板打开"},
                      StatusCase{SANE_STATUS_IO_ERROR, "与扫描仪的连接失败"},
                      StatusCase{SANE_STATUS_NO_MEM, "内存不足"},
                      StatusCase{SANE_STATUS_ACCESS_DENIED, "无权访问扫描仪"},
                      StatusCase{SANE_Status(99), "未知的扫描仪状态 99"}),
    [](const auto& info) { return std::to_string(int(info.param.status)); });

// A driver that misbehaves, and what the run makes of it.
struct FaultCase {
    const char* fault;        // the misbehaving driver's device
    bool failsToOpen;
    int pages;                // pages handed over whole
    int cutOff;               // a page lost half-read
    const char* message;      // how the error begins; empty for a run that ends well
    int height = 48;          // of each page
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.fault;
}

class MisbehavingDriverTest : public ::testing::TestWithParam<FaultCase> {
protected:
    QTemporaryDir tmp_;
};

// Whatever the driver does, the program goes on: the run (or the open) ends
// within its bound with a message that names the scanner, the page and what
// happened; every page that came whole is kept, one cut off is counted to
// be scanned again, and the next run, on a sound driver, scans as ever.
TEST_P(MisbehavingDriverTest, TheRunEndsWithinItsBoundAndTheNextRunScans)
{
    const FaultCase& c = GetParam();
    test::MisbehavingDriver driver;
    SaneSource s(tmp_.filePath("scanner.ini"));
    SaneSource::Limits limits;
    limits.open = milliseconds(1500);
    limits.noAnswer = milliseconds(1500);
    limits.patience = milliseconds(500);
    s.setLimits(limits);
    const QString device = QStringLiteral("misbehave:%1").arg(QLatin1String(c.fault));
    s.chooseDevice(device);
    std::vector<PagePtr> pages;
    QString error;
    QElapsedTimer took;
    took.start();
    try {
        s.open();
        EXPECT_FALSE(c.failsToOpen);
        s.acquire([&](PagePtr page, bool*) { pages.push_back(std::move(page)); });
    } catch (const Failure& e) {
        error = e.description();
    }
    for (PagePtr& page : s.takeUnhandledPages())
        pages.push_back(std::move(page));
    s.close();
    EXPECT_LT(took.elapsed(), 5000) << "within its bound";
    if (*c.message)
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.message))) << error.toStdString();
    else
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(c.failsToOpen || error.isEmpty() || error.contains(device) || error.contains(QStringLiteral("第")))
        << error.toStdString();
    ASSERT_EQ(int(pages.size()), c.pages);
    for (int i = 0; i < c.pages; ++i) {
        EXPECT_EQ(pages[i]->image.size(), QSize(64, c.height));
        EXPECT_EQ(pages[i]->image.pixelColor(10, 10).red(), 101 + i) << "sheet " << i + 1;
        EXPECT_EQ(pages[i]->xdpi, 100);
    }
    EXPECT_EQ(s.takeCutOffPages(), c.cutOff);

    s.chooseDevice(QStringLiteral("misbehave:sound"));
    s.open();
    int again = 0;
    s.acquire([&](PagePtr, bool*) { ++again; });
    s.close();
    EXPECT_EQ(again, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MisbehavingDriverTest,
    ::testing::Values(
        FaultCase{"sound", false, 3, 0, ""},
        FaultCase{"crash-open", true, 0, 0, "扫描仪“misbehave:crash-open”的驱动程序在打开时意外退出（信号11）"},
        FaultCase{"hang-open", true, 0, 0, "扫描仪“misbehave:hang-open”在1.5秒内没有打开，已停止等待"},
        FaultCase{"abort-start", false, 0, 0, "扫描仪“misbehave:abort-start”的驱动程序在第1页意外退出（信号6），扫描已停止"},
        FaultCase{"crash-start", false, 1, 0, "扫描仪“misbehave:crash-start”的驱动程序在第2页意外退出（信号11），扫描已停止"},
        FaultCase{"crash-read", false, 1, 1, "扫描仪“misbehave:crash-read”的驱动程序在第2页意外退出（信号11），扫描已停止"},
        FaultCase{"hang-read", false, 1, 1, "扫描仪“misbehave:hang-read”在第2页没有应答，扫描已停止"},
        FaultCase{"hang-cancel", false, 3, 0, ""},
        FaultCase{"unplug", false, 1, 0, "扫描仪“misbehave:unplug”，第2页：与扫描仪的连接失败"},
        FaultCase{"unknown-height", false, 3, 0, "", 30},
        FaultCase{"short-lines", false, 0, 0, "扫描仪“misbehave:short-lines”，第1页：扫描仪声明每行 64 像素，却只给 32 字节"},
        FaultCase{"absurd-size", false, 0, 0, "扫描仪“misbehave:absurd-size”，第1页：扫描仪声明的页面大小"}),
    [](const auto& info) {
        std::string name = info.param.fault;
        std::erase(name, '-');
        return name;
    });

// The operator's stop while the driver is blocked in a read: its call is
// interrupted (SANE's cancel), the run ends with the pages that came whole,
// and the next run scans.
TEST(MisbehavingDriverStopTest, AStopBreaksABlockedRead)
{
    test::MisbehavingDriver driver;
    QTemporaryDir tmp;
    SaneSource s(tmp.filePath("scanner.ini"));
    SaneSource::Limits limits;
    limits.patience = milliseconds(300);
    s.setLimits(limits);
    s.chooseDevice(QStringLiteral("misbehave:hang-read"));
    s.open();
    int pages = 0;
    QElapsedTimer took;
    took.start();
    // The stop comes while sheet 2 is blocked: after the first page.
    s.acquire([&](PagePtr, bool*) {
        ++pages;
        QTimer::singleShot(200, [&s] { s.requestStop(); });
    });
    EXPECT_EQ(pages, 1);
    EXPECT_LT(took.elapsed(), 3000);
    EXPECT_EQ(s.takeCutOffPages(), 0) << "a cancelled sheet is the operator's stop, not a lost page";
    s.close();
    s.chooseDevice(QStringLiteral("misbehave:sound"));
    s.open();
    int again = 0;
    s.acquire([&](PagePtr, bool*) { ++again; });
    EXPECT_EQ(again, 3);
}

} // namespace
} // namespace billscan
