#pragma once

#include "PageOps.h"

#include "SaneSource.h"
#include "ScannerDialog.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>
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

// One page of the demo device as the scanner worker scans it: picture and
// mode as SANE names them ("Solid white", "Color pattern"; "Gray",
// "Color"), depth 1 or 8 bits a sample. The image is null, with the reason,
// when it could not be scanned.
struct DemoScan {
    QImage image;
    QString error;
};

// Sets the dialog's options by name, in order, and scans.
class PresetScannerDialog : public ScannerDialog {
public:
    std::vector<std::pair<QString, QVariant>> settings;
    bool edit(const QString&, std::vector<ScannerOption>& options, const Apply& apply) override
    {
        for (const auto& [name, value] : settings) {
            for (const ScannerOption& o : options) {
                if (o.name != name)
                    continue;
                ScannerOption edited = o;
                edited.value = value;
                options = apply(edited);
                break;
            }
        }
        return true;
    }
};

inline DemoScan ScanDemoPicture(const char* picture, const char* mode, int depth, int dpi)
{
    QTemporaryDir tmp;
    PresetScannerDialog dialog;
    dialog.settings = {{"source", QStringLiteral("Flatbed")}, {"mode", QString::fromLatin1(mode)}, {"depth", depth},
                       {"test-picture", QString::fromLatin1(picture)}, {"resolution", dpi}};
    SaneSource source(tmp.filePath(QStringLiteral("scanner.ini")));
    source.setDialog(&dialog);
    source.setShowDialog(true);
    PagePtr page;
    try {
        source.chooseDevice(QStringLiteral("test:0"));
        source.open();
        source.acquire([&page](PagePtr p, bool*) { page = std::move(p); });
        source.close();
    } catch (const Failure& e) {
        return {{}, e.description()};
    }
    if (!page)
        return {{}, QStringLiteral("the demo scanner gave no page")};
    return {normalizedImage(page->image), QString()};
}

} // namespace billscan::test
