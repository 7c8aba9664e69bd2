#pragma once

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

} // namespace billscan::test
