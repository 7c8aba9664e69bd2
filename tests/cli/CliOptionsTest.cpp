#include "TestFolder.h"
#include "WriteLog.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <ostream>

namespace billscan::test {

// The options before the command: what each run prints and how it ends.
// SANE sees no backend of the system here, so the demo scanner is listed
// only when --demo-scanner adds it (from build/sane, beside the program).
struct OptionsCase {
    const char* name;
    QStringList args;       // "FOLDER" stands for the test's program folder
    int code;
    QString outStart;       // what stdout starts with
    QString outHas;         // and holds somewhere ("" for nothing more)
    QString outLacks = {};  // and does not hold ("" for no such check)
};

void PrintTo(const OptionsCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliOptionsTest : public ProgramFolderTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(CliOptionsTest, LeadingOptions)
{
    const OptionsCase& c = GetParam();
    writeFile(path("sane-none/dll.conf"), QByteArray());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("BILLSCAN_SANE_CONFIG_DIR"));
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), path("sane-none"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
    QStringList args = c.args;
    args.replaceInStrings(QStringLiteral("FOLDER"), tmp_.path());

    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BILLSCAN_CLI), args);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = DecodeNarrow(p.readAllStandardOutput());
    const QString err = DecodeNarrow(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), c.code) << err.toStdString();
    EXPECT_TRUE(out.startsWith(c.outStart)) << out.toStdString();
    EXPECT_TRUE(out.contains(c.outHas)) << out.toStdString();
    if (!c.outLacks.isEmpty()) {
        EXPECT_FALSE(out.contains(c.outLacks)) << out.toStdString();
    }
    if (c.code == 2) {
        EXPECT_TRUE(err.startsWith(QStringLiteral("usage:"))) << err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CliOptionsTest,
    ::testing::Values(
        OptionsCase{"Version", {"--version"}, 0, "billscan-cli " BILLSCAN_VERSION "\n", ""},
        OptionsCase{"Help", {"--help"}, 0, "Usage: billscan-cli [--folder PROGRAM_FOLDER] list\n  or:  ",
                    "\n  --demo-scanner "},
        OptionsCase{"HelpAfterFolder", {"--folder", "FOLDER", "--help"}, 0, "Usage: billscan-cli ", "Exit status"},
        OptionsCase{"NoDemoScanner", {"--folder", "FOLDER", "devices"}, 0, "", "", "(test:"},
        OptionsCase{"DemoScanner", {"--demo-scanner", "devices"}, 0, "Noname frontend-tester (test:0)\t", "(test:1)"},
        OptionsCase{"DemoScannerAfterFolder", {"--folder", "FOLDER", "--demo-scanner", "devices"}, 0,
                    "Noname frontend-tester (test:0)\t", ""},
        OptionsCase{"UnknownOption", {"--frobnicate", "list"}, 2, "", ""},
        OptionsCase{"FolderWithoutName", {"--folder"}, 2, "", ""},
        OptionsCase{"OptionsWithoutCommand", {"--demo-scanner", "--folder", "FOLDER"}, 2, "", ""}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

} // namespace billscan::test
