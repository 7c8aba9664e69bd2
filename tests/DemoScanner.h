#pragma once

#include "PageOps.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace billscan::test {

// SANE's demo device alone: the system's backends would take seconds to
// probe (some ask the network) and could add devices the tests do not
// expect. SANE reads SANE_CONFIG_DIR once per process, so this is set before
// any test runs. The test target defines BILLSCAN_SANE_CONFIG_DIR.
class DemoScannerOnly : public ::testing::Environment {
public:
    void SetUp() override { qputenv("SANE_CONFIG_DIR", BILLSCAN_SANE_CONFIG_DIR ":"); }
};

inline const auto* const kDemoScannerOnly = ::testing::AddGlobalTestEnvironment(new DemoScannerOnly);

// One page of the demo device scanned by scanimage, as the demo scanner
// scans it: picture and mode as scanimage names them ("Solid white", "Color
// pattern"; "Gray", "Color"), depth 1 or 8 bits a sample. The image is null,
// with the reason, when it could not be scanned; missing is set when
// scanimage is not installed.
struct DemoScan {
    QImage image;
    QString error;
    bool missing = false;
};

inline DemoScan ScanDemoPicture(const char* picture, const char* mode, int depth, int dpi)
{
    if (QStandardPaths::findExecutable(QStringLiteral("scanimage")).isEmpty())
        return {{}, QStringLiteral("scanimage is not installed"), true};
    QProcess scanimage;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), QStringLiteral(BILLSCAN_SANE_CONFIG_DIR ":"));
    scanimage.setProcessEnvironment(env);
    scanimage.start(QStringLiteral("scanimage"),
                    {"-d", "test:0", "--test-picture", picture, "--mode", mode, "--depth", depth == 1 ? "1" : "8",
                     "--resolution", QString::number(dpi), "--format=pnm"});
    if (!scanimage.waitForFinished(60000) || scanimage.exitCode() != 0)
        return {{}, QString::fromLocal8Bit(scanimage.readAllStandardError())};
    QImage scanned;
    if (!scanned.loadFromData(scanimage.readAllStandardOutput(), "PNM"))
        return {{}, QStringLiteral("scanimage gave no PNM image")};
    return {normalizedImage(scanned), QString()};
}

} // namespace billscan::test
