#include "PageReadAhead.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace billscan {
namespace {

// Pages told apart by their number, carried in xdpi.
PagePtr Numbered(int n)
{
    auto page = std::make_shared<Page>();
    page->image = QImage(8, 8, QImage::Format_Grayscale8);
    page->xdpi = n;
    return page;
}

int NumberOf(const PagePtr& page)
{
    return int(page->xdpi);
}

struct ErrorCase {
    const char* name;
    int pagesBeforeError;
};

inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ProducerErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// A jam on sheet N+1 must not cost the N sheets before it: each reaches the
// handler, in order and on the calling thread, before the error does.
TEST_P(ProducerErrorTest, PagesBeforeTheErrorAreHandedOverFirst)
{
    const int n = GetParam().pagesBeforeError;
    PageReadAhead readAhead(3);
    std::vector<int> handled;
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    const PageReadAhead::Outcome outcome = readAhead.run(
        [n](PageReadAhead& r) {
            for (int i = 1; i <= n; ++i) {
                if (!r.waitForRoom())
                    return;
                r.push(Numbered(i));
            }
            throw ScanError("paper jam");
        },
        [&](PagePtr page, bool*) {
            otherThread |= std::this_thread::get_id() != caller;
            handled.push_back(NumberOf(page));
        });

    std::vector<int> expected;
    for (int i = 1; i <= n; ++i)
        expected.push_back(i);
    EXPECT_EQ(handled, expected);
    EXPECT_FALSE(otherThread);
    EXPECT_TRUE(outcome.unhandled.empty());
    ASSERT_TRUE(outcome.error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const ScanError& e) {
        EXPECT_EQ(e.description(), "paper jam");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProducerErrorTest,
                         ::testing::Values(ErrorCase{"OnFirstSheet", 0}, ErrorCase{"AfterSevenSheets", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    bool throws;   // the handler throws instead of setting *cancel
};

inline void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class HandlerEndsRunTest : public ::testing::TestWithParam<EndCase> {};

// After the handler ends the run it gets no more pages, the producer starts
// no more sheets, and every page the producer did finish comes back as
// unhandled, in order: nothing read is dropped.
TEST_P(HandlerEndsRunTest, ProducerStopsAndItsReadAheadIsKept)
{
    PageReadAhead readAhead(3);
    std::atomic<int> made = 0;
    std::vector<int> handled;
    const PageReadAhead::Outcome outcome = readAhead.run(
        [&](PageReadAhead& r) {
            while (made < 1000 && r.waitForRoom())
                r.push(Numbered(++made));
        },
        [&](PagePtr page, bool* cancel) {
            handled.push_back(NumberOf(page));
            if (handled.size() == 3) {
                if (GetParam().throws)
                    throw std::runtime_error("disk full");
                *cancel = true;
            }
        });

    EXPECT_EQ(handled, (std::vector<int>{1, 2, 3}));
    EXPECT_LE(outcome.unhandled.size(), 3u);
    for (size_t i = 0; i < outcome.unhandled.size(); ++i)
        EXPECT_EQ(NumberOf(outcome.unhandled[i]), int(4 + i));
    EXPECT_EQ(made.load(), int(3 + outcome.unhandled.size()));
    EXPECT_EQ(bool(outcome.error), GetParam().throws);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerEndsRunTest,
                         ::testing::Values(EndCase{"Cancel", false}, EndCase{"Exception", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the scanner reads, the calling thread keeps running its events (the
// window paints). Here the producer cannot make its page until an event
// queued on the calling thread has run; without events it gives up and fails.
TEST(PageReadAheadTest, EventsRunWhileWaitingForPages)
{
    std::mutex m;
    std::condition_variable cv;
    bool eventRan = false;
    QTimer::singleShot(0, [&] {
        std::lock_guard lock(m);
        eventRan = true;
        cv.notify_all();
    });
    PageReadAhead readAhead(3);
    int handled = 0;
    const PageReadAhead::Outcome outcome = readAhead.run(
        [&](PageReadAhead& r) {
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return eventRan; }))
                throw ScanError("the calling thread ran no events");
            lock.unlock();
            if (r.waitForRoom())
                r.push(Numbered(1));
        },
        [&](PagePtr, bool*) { ++handled; });
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(handled, 1);
}

} // namespace
} // namespace billscan
