#include "SaneDevice.h"

#include "DemoScanner.h"
#include "SaneLibrary.h"
#include "SanePageReader.h"
#include "SaneStatus.h"
#include "TestFolder.h"

#include <sane/sane.h>

#include <clocale>
#include <memory>
#include <string>

namespace billscan {
namespace {

const ScannerOption* Find(const std::vector<ScannerOption>& options, const char* name)
{
    for (const ScannerOption& o : options) {
        if (o.name == QLatin1String(name))
            return &o;
    }
    return nullptr;
}

// The process under the C locale, as in a service or a test run.
class CLocale {
public:
    CLocale() : old_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
    ~CLocale() { std::setlocale(LC_ALL, old_.c_str()); }

private:
    std::string old_;
};

struct TitleCase {
    const char* option;
    const char* title;
    const char* description;
};

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.option;
}

class SaneOptionTextTest : public ::testing::TestWithParam<TitleCase> {};

// The dialog's words come from SANE's Chinese catalogue whatever the locale.
TEST_P(SaneOptionTextTest, TitleAndDescriptionAreChinese)
{
    const TitleCase& c = GetParam();
    CLocale c_locale;
    SaneDevice device("test:0");
    const std::vector<ScannerOption> options = device.options();
    const ScannerOption* o = Find(options, c.option);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->title, QString::fromUtf8(c.title));
    EXPECT_EQ(o->description, QString::fromUtf8(c.description));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SaneOptionTextTest,
    ::testing::Values(TitleCase{"mode", "扫描模式", "选择扫描模式 (例如线稿、单色、彩色)。"},
                      TitleCase{"resolution", "扫描分辨率", "设置扫描图像的分辨率。"},
                      TitleCase{"source", "扫描来源", "如果选择了自动输稿器，它将在 10 次扫描后处于“空”状态。"}),
    [](const auto& info) { return std::string(info.param.option); });

struct ChoiceCase {
    const char* name;
    const char* option;
    const char* value;   // the backend's
    const char* shown;
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaneChoiceTextTest : public ::testing::TestWithParam<ChoiceCase> {};

// A list shows the entries in Chinese where SANE has a translation and as
// the backend wrote them where it has none; the value behind each entry,
// the one that goes back to the device, is the backend's own.
TEST_P(SaneChoiceTextTest, ShowsTheEntryAndSendsTheBackendsValue)
{
    const ChoiceCase& c = GetParam();
    SaneDevice device("test:0");
    const std::vector<ScannerOption> options = device.options();
    const ScannerOption* o = Find(options, c.option);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->choices.size(), o->choiceTexts.size());
    const qsizetype i = o->choiceTexts.indexOf(QString::fromUtf8(c.shown));
    ASSERT_GE(i, 0) << o->choiceTexts.join(", ").toStdString();
    EXPECT_EQ(o->choices[i].toString(), QString::fromUtf8(c.value));

    device.set(o->index, o->choices[i]);
    EXPECT_EQ(device.option(o->index).value.toString(), QString::fromUtf8(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SaneChoiceTextTest,
    ::testing::Values(ChoiceCase{"Colour", "mode", "Color", "彩色"}, ChoiceCase{"Grey", "mode", "Gray", "灰阶"},
                      ChoiceCase{"Feeder", "source", "Automatic Document Feeder", "自动输稿器"},
                      ChoiceCase{"Picture", "test-picture", "Color pattern", "彩色图案"},
                      ChoiceCase{"NoTranslation", "read-return-value", "SANE_STATUS_JAMMED", "SANE_STATUS_JAMMED"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shown text is no value of the device's: it refuses it. The operator
// reads why in Chinese; the log has the option's and value's own names and
// SANE's words.
TEST(SaneDeviceTest, RefusedValueIsExplainedInChineseAndLoggedWithSanesText)
{
    SaneDevice device("test:0");
    const int mode = device.find("mode");
    ASSERT_GE(mode, 0);
    try {
        device.set(mode, QStringLiteral("彩色"));
        FAIL() << "the device took a shown text as its value";
    } catch (const ScanError& e) {
        EXPECT_EQ(e.description(), "扫描仪“test:0”不接受设置“扫描模式”= 彩色：扫描仪不存在或拒绝了请求");
        EXPECT_EQ(e.logText(), "扫描仪“test:0”不接受设置“扫描模式”= 彩色（mode=彩色）：扫描仪不存在或拒绝了请求"
                               " (SANE: " + QString::fromUtf8(sane_strstatus(SANE_STATUS_INVAL)) + ")");
    }
    EXPECT_EQ(device.option(mode).value.toString(), "Gray");
}

// SANE's exit unloads the backend a handle belongs to: the device keeps
// SANE running for as long as it is open, whoever else lets go first.
TEST(SaneDeviceTest, KeepsSaneRunningAfterEveryOtherUserLetsGo)
{
    auto library = SaneLibrary::use();
    auto device = std::make_unique<SaneDevice>("test:0");
    library.reset();

    ASSERT_GE(device->find("mode"), 0);
    SanePageReader reader(device->handle(), device->name(), 50, 50);
    PagePtr page;
    EXPECT_EQ(reader.read(1, page), SanePageReader::Outcome::Page);
    ASSERT_TRUE(page);
    EXPECT_GT(page->image.width(), 0);
    sane_cancel(device->handle());
    device.reset();

    // And SANE starts afresh for the next one.
    EXPECT_NO_THROW(SaneDevice("test:1"));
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
    const ScanError e = SaneError(c.status, QStringLiteral("扫描仪“test:0”，第2页"));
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

class SaneReadErrorTest : public ::testing::TestWithParam<ReadErrorCase> {};

// What the clerk reads when a page fails: the scanner, the page and the
// reason in Chinese; the log line keeps SANE's own words.
TEST_P(SaneReadErrorTest, NamesScannerPageAndReason)
{
    const ReadErrorCase& c = GetParam();
    SaneDevice device("test:0");
    device.set(device.find("read-return-value"), QString::fromLatin1(c.returnValue));
    SanePageReader reader(device.handle(), device.name(), 50, 50);
    PagePtr page;
    try {
        reader.read(1, page);
        ADD_FAILURE() << "the page was read";
    } catch (const ScanError& e) {
        const QString shown = "扫描仪“test:0”，第1页：" + QString::fromUtf8(c.shown);
        EXPECT_EQ(e.description(), shown);
        EXPECT_EQ(e.logText(), shown + " (SANE: " + QString::fromUtf8(sane_strstatus(c.status)) + ")");
        EXPECT_EQ(DescribeForLog(e), e.logText());
        EXPECT_EQ(Describe(e), shown);
    }
    sane_cancel(device.handle());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneReadErrorTest,
    ::testing::Values(ReadErrorCase{"Jammed", "SANE_STATUS_JAMMED", SANE_STATUS_JAMMED, "进纸器卡纸"},
                      ReadErrorCase{"CoverOpen", "SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN, "扫描仪盖板打开"},
                      ReadErrorCase{"Busy", "SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY, "扫描仪忙或被其他程序占用"},
                      ReadErrorCase{"Connection", "SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR, "与扫描仪的连接失败"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace billscan
