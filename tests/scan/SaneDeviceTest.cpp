#include "SaneDevice.h"

#include "DemoScanner.h"
#include "SaneLibrary.h"
#include "SanePageReader.h"
#include "TestFolder.h"

#include <sane/sane.h>

#include <memory>

namespace billscan {
namespace {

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

} // namespace
} // namespace billscan
