#include "PageReadAhead.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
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
        [n](PageReadAhead::Feed& r) {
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
        [&](PageReadAhead::Feed& r) {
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
        [&](PageReadAhead::Feed& r) {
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

struct HangCase {
    const char* name;
    int pagesBeforeHang;
    bool handlerCancelsFirstPage;
    bool operatorStops;
    const char* message;   // what the operator is told; %1 the page the scanner was on
};

inline void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class HangTest : public ::testing::TestWithParam<HangCase> {};

// A scanner whose read never returns, and whose cancel blocks as well (the
// way a jammed feeder or a network scanner can hang a backend): the run still
// ends, the pages read before are handed over, the producer is left behind
// and the operator is told which scanner and page.
TEST_P(HangTest, AScannerThatNeverAnswersDoesNotHoldTheRun)
{
    const HangCase& c = GetParam();
    PageReadAhead::Limits limits;
    limits.noAnswer = std::chrono::milliseconds(300);
    limits.patience = std::chrono::milliseconds(200);
    PageReadAhead readAhead(3, limits);
    // Never set: the blocked calls stay blocked for the life of the process,
    // holding only what they own.
    auto never = std::make_shared<std::promise<void>>();
    std::shared_future<void> blocked = never->get_future().share();
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    auto made = std::make_shared<std::atomic<int>>(0);
    std::vector<int> handled;
    bool stop = false;
    const PageReadAhead::Outcome outcome = readAhead.run(
        [blocked, made, n = c.pagesBeforeHang](PageReadAhead::Feed& feed) {
            for (int i = 1; i <= n && feed.waitForRoom(); ++i) {
                feed.push(Numbered(i));
                ++*made;
            }
            blocked.wait();
        },
        [&](PagePtr page, bool* cancel) {
            handled.push_back(NumberOf(page));
            *cancel = c.handlerCancelsFirstPage;
            stop = c.operatorStops;
        },
        [blocked, interrupted] {
            interrupted->store(true);
            blocked.wait();
        },
        [&stop] { return stop; });

    EXPECT_TRUE(outcome.abandoned);
    // Started before the run was left; it may not have run yet on a busy machine.
    for (int i = 0; i < 100 && !interrupted->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(interrupted->load()) << "the blocked call was asked to break first";
    EXPECT_EQ(int(handled.size()), c.handlerCancelsFirstPage || c.operatorStops ? 1 : c.pagesBeforeHang);
    EXPECT_EQ(outcome.noAnswer, !c.handlerCancelsFirstPage && !c.operatorStops);
    EXPECT_EQ(outcome.stopped, c.operatorStops);
    EXPECT_EQ(int(handled.size() + outcome.unhandled.size()), made->load()) << "no page read is dropped";
    const std::exception_ptr error = RunError(outcome, QStringLiteral("test:0"));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const ScanError& e) {
        EXPECT_EQ(e.description(), QString::fromUtf8(c.message).arg(made->load() + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangTest,
    ::testing::Values(HangCase{"NoPageAtAll", 0, false, false, "扫描仪“test:0”在第%1页没有应答，扫描已停止"},
                      HangCase{"AfterTwoPages", 2, false, false, "扫描仪“test:0”在第%1页没有应答，扫描已停止"},
                      HangCase{"HandlerEndsTheRun", 2, true, false,
                               "扫描仪“test:0”在第%1页没有按要求停止，请检查扫描仪后重新扫描"},
                      HangCase{"OperatorStops", 2, false, true,
                               "扫描仪“test:0”在第%1页没有按要求停止，请检查扫描仪后重新扫描"}),
    [](const auto& info) { return std::string(info.param.name); });

// The operator's stop, asked while the scanner is busy with a sheet, ends the
// run once that sheet is done; the pages already made come back unhandled.
TEST(PageReadAheadTest, StopEndsTheRunAfterTheSheetInHand)
{
    PageReadAhead readAhead(3);
    bool stop = false;
    std::vector<int> handled;
    const PageReadAhead::Outcome outcome = readAhead.run(
        [](PageReadAhead::Feed& feed) {
            for (int i = 1; i <= 1000 && feed.waitForRoom(); ++i)
                feed.push(Numbered(i));
        },
        [&](PagePtr page, bool*) {
            handled.push_back(NumberOf(page));
            stop = true;
        },
        {}, [&stop] { return stop; });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.abandoned);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(handled, std::vector<int>{1});
    for (size_t i = 0; i < outcome.unhandled.size(); ++i)
        EXPECT_EQ(NumberOf(outcome.unhandled[i]), int(2 + i));
}

} // namespace
} // namespace billscan
