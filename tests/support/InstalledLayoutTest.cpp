#include "Globals.h"
#include "TestFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace billscan::test {

// One executable folder among the folders of a tree: does the program take
// it for an installation, and which program folder does it start with?
struct LayoutCase {
    const char* name;
    QStringList folders;        // created below a fresh root
    QStringList files;          // created empty below it
    QString executableFolder;   // below the root
    bool installed;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstalledLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(root_.filePath(QStringLiteral("home/data"))));
    }
    void TearDown() override
    {
        if (oldDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldDataHome_);
    }
    QTemporaryDir root_;
    QByteArray oldDataHome_;
};

TEST_P(InstalledLayoutTest, TheLayoutAloneDecidesTheProgramFolder)
{
    const LayoutCase& c = GetParam();
    for (const QString& f : c.folders)
        ASSERT_TRUE(QDir(root_.path()).mkpath(f));
    for (const QString& f : c.files) {
        QFile file(root_.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString exe = root_.filePath(c.executableFolder);
    const QString share = QDir::cleanPath(root_.filePath(QStringLiteral("usr/share/billscan")));
    if (c.installed) {
        EXPECT_EQ(InstalledDataFolder(exe), share);
        EXPECT_EQ(DefaultProgramFolder(exe), root_.filePath(QStringLiteral("home/data/billscan")));
        EXPECT_EQ(DemoScannerConfigFolder(exe), share + QStringLiteral("/sane"));
    } else {
        EXPECT_EQ(InstalledDataFolder(exe), QString());
        EXPECT_EQ(DefaultProgramFolder(exe), exe);
        EXPECT_EQ(DemoScannerConfigFolder(exe), QDir(exe).filePath(QStringLiteral("sane")));
    }
    // Deciding creates nothing: the program folder appears when the program
    // first writes to it.
    EXPECT_FALSE(QFileInfo::exists(root_.filePath(QStringLiteral("home"))));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InstalledLayoutTest,
    ::testing::Values(
        LayoutCase{"PrefixBinBesideShareBillscan", {"usr/bin", "usr/share/billscan/sane"}, {}, "usr/bin", true},
        LayoutCase{"TrailingSeparator", {"usr/bin", "usr/share/billscan"}, {}, "usr/bin/", true},
        LayoutCase{"BinWithoutShare", {"usr/bin"}, {}, "usr/bin", false},
        LayoutCase{"ShareOfAnotherProgram", {"usr/bin", "usr/share/other"}, {}, "usr/bin", false},
        LayoutCase{"ShareBillscanIsAFile", {"usr/bin", "usr/share"}, {"usr/share/billscan"}, "usr/bin", false},
        // A build tree beside a share/billscan folder is still a build tree.
        LayoutCase{"BuildTree", {"usr/build", "usr/share/billscan"}, {}, "usr/build", false},
        LayoutCase{"CopiedFolder", {"opt/billscan/sane"}, {}, "opt/billscan", false},
        LayoutCase{"FolderCalledBinElsewhere", {"usr/share/billscan", "usr/lib/bin"}, {}, "usr/lib/bin", false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

} // namespace billscan::test
