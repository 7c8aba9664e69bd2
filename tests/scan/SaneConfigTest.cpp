#include "SaneConfig.h"

#include "ScanSource.h"
#include "TestFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace billscan {
namespace {

void Write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct MergeCase {
    const char* name;
    const char* previous;   // SANE_CONFIG_DIR before; "SYS" stands for the system folder
    const char* expectedTail;
};

inline void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeSaneBackendsTest : public ::testing::TestWithParam<MergeCase> {};

// The demo scanner joins the system's backends instead of replacing them:
// the merged dll.conf keeps every line of the first dll.conf SANE would have
// read, adds only the backends it lacks, and the returned search path puts
// the merged file first and still reaches the folders searched before.
TEST_P(MergeSaneBackendsTest, KeepsTheSystemsBackends)
{
    QTemporaryDir tmp;
    const QString system = tmp.filePath("system"), shadowed = tmp.filePath("shadowed");
    const QString ours = tmp.filePath("ours"), target = tmp.filePath("cache/sane");
    const QByteArray systemConf = "# scanners of this computer\nnet\n#test\nepson2   # the office scanner\n";
    Write(system + "/dll.conf", systemConf);
    Write(shadowed + "/dll.conf", "pixma\n");   // after the system folder: SANE never reads it
    Write(ours + "/dll.conf", "# the demo scanner\ntest\nnet\n");

    const QString previous = QString::fromLatin1(GetParam().previous).replace("SYS", system + ":" + shadowed);
    const QString dirs = MergeSaneBackends(ours, target, previous);

    EXPECT_EQ(dirs, target + ":" + ours + ":" + QString::fromLatin1(GetParam().expectedTail).replace("SYS", system + ":" + shadowed));
    const QByteArray merged = Read(target + "/dll.conf");
    EXPECT_TRUE(merged.contains(systemConf)) << merged.toStdString();
    EXPECT_FALSE(merged.contains("pixma"));
    EXPECT_EQ(merged.count("\ntest\n"), 1) << merged.toStdString();
    EXPECT_EQ(merged.count("\nnet\n"), 1) << merged.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeSaneBackendsTest,
                         ::testing::Values(MergeCase{"OnlyTheGivenFolders", "SYS", "SYS"},
                                           MergeCase{"ThenSanesDefaults", "SYS:", "SYS:"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The merged file is replaced only when the new one is complete: a full disk
// leaves the previous one, and the error says which file and why.
TEST(SaneConfigTest, FailedWriteKeepsThePreviousFile)
{
    QTemporaryDir tmp;
    const QString system = tmp.filePath("system"), ours = tmp.filePath("ours"), target = tmp.filePath("cache/sane");
    Write(system + "/dll.conf", "net\n");
    Write(ours + "/dll.conf", "test\n");
    MergeSaneBackends(ours, target, system);
    const QByteArray before = Read(target + "/dll.conf");
    ASSERT_TRUE(before.contains("\ntest\n"));

    QByteArray more = "test\n";
    for (int i = 0; i < 500; ++i)
        more += "backend" + QByteArray::number(i) + '\n';
    Write(ours + "/dll.conf", more);
    try {
        test::FileSizeLimit full(before.size() + 100);
        MergeSaneBackends(ours, target, system);
        ADD_FAILURE() << "wrote past the limit";
    } catch (const Failure& e) {
        EXPECT_TRUE(e.description().startsWith("无法写入扫描仪配置 " + target + "/dll.conf：")) << e.what();
        EXPECT_TRUE(e.description().contains(SystemErrorText(EFBIG))) << e.what();
    }
    EXPECT_EQ(Read(target + "/dll.conf"), before);
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList{"dll.conf"});
}

} // namespace
} // namespace billscan
