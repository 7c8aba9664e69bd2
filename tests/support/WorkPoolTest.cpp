#include "TestFolder.h"
#include "WorkPool.h"
#include "WriteLog.h"

#include <atomic>
#include <stdexcept>

namespace billscan::test {

// Jobs of a group all end before wait() returns, also those posted by the
// group's own jobs; a job that throws is logged and the workers go on.
class WorkPoolTest : public ProgramFolderTest {};

TEST_F(WorkPoolTest, AGroupWaitsForEveryJobAndAFailedJobIsLogged)
{
    EXPECT_GE(WorkPool::shared().workers(), 2);
    std::atomic<int> done = 0, later = 0;
    {
        JobGroup group;
        for (int i = 0; i < 40; ++i)
            group.post([&, i] {
                ++done;
                if (i % 10 == 0)
                    group.post([&] { ++later; });
            });
        group.post([] { throw std::runtime_error("a job that fails"); });
        group.wait();
        EXPECT_EQ(group.pending(), 0);
        EXPECT_EQ(done.load(), 40);
        EXPECT_EQ(later.load(), 4);
    }
    EXPECT_EQ(WorkPool::shared().run([] { return 6 * 7; }).get(), 42) << "the workers still take jobs";
    EXPECT_TRUE(logText().contains(QStringLiteral("WorkPool-Err:a job that fails"))) << logText().toStdString();
}

} // namespace billscan::test
