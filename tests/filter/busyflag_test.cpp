// The busy flag's queue: requests that find it held take it in the order they
// came, each as soon as the one before lets go; a waiter that left its work
// has it run by the queue's runner, still in that order.
#include "filter/filter.h"
#include "session/session.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t LinesEqualTo(const tolvo::test::LogCapture& log, const std::string& text) {
    auto lines = log.lines();
    return size_t(std::count(lines.begin(), lines.end(), text));
}

// Each waiter logs its first wait: that tells a test it is queued.
void WaitUntilQueued(const tolvo::test::LogCapture& log, size_t waiters) {
    // Generous bound: a loaded machine may be slow to start a thread.
    for (int n = 0; n < 750 && LinesEqualTo(log, "DBG Waiting on mutex lock, retry #1") < waiters; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Set-up of each case: a fresh data directory, and waits logged.
struct HeldFlag {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    HeldFlag() { debug_level = 1; }
    ~HeldFlag() { debug_level = 0; }
};

TEST(BusyFlagTest, WaitersTakeTheFlagInArrivalOrder) {
    HeldFlag held;
    auto& log = held.log;
    ASSERT_TRUE(TakeBusyFlag());
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            if (!TakeBusyFlag()) return;
            {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(i);
            }
            ReleaseBusyFlag();
        });
        WaitUntilQueued(log, size_t(i + 1));
        // Spread the arrivals over the old 50 ms polling period, so that a
        // poll-and-retry wait would wake them out of order.
        std::this_thread::sleep_for(std::chrono::milliseconds(23));
    }
    EXPECT_EQ(LinesEqualTo(log, "DBG Waiting on mutex lock, retry #1"), 4u);
    ReleaseBusyFlag();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(mutex_locked.load(), 0);
    // A newcomer with nobody queued takes it at once.
    EXPECT_TRUE(TakeBusyFlag());
    ReleaseBusyFlag();
}

// Waiters with work and one taking the flag itself, queued behind the
// holder: the holder's release returns at once, the works run one after
// another on the queue's own runner (neither the holder nor the waiters) in
// arrival order, each waiter gets its own result back, and the plain waiter
// then takes the flag and runs on its own thread.
TEST(BusyFlagTest, QueuedWorkRunsOnTheRunnerInArrivalOrder) {
    HeldFlag held;
    auto& log = held.log;
    ASSERT_TRUE(TakeBusyFlag());
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn(3), waiterIds(3);
    std::vector<DWORD> results(4, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            waiterIds[i] = std::this_thread::get_id();
            results[i] = RunUnderBusyFlag(nullptr, [&, i]() -> DWORD {
                std::unique_lock<std::mutex> g(lock);
                // The first work waits for the holder's release to return: a
                // holder that ran it itself would never get there.
                if (i == 0) changed.wait_for(g, std::chrono::seconds(10), [&] { return released; });
                EXPECT_TRUE(released);
                EXPECT_EQ(mutex_locked.load(), 1);
                order.push_back(i);
                ranOn[i] = std::this_thread::get_id();
                return DWORD(100 + i);
            });
        });
        WaitUntilQueued(log, size_t(i + 1));
    }
    waiters.emplace_back([&] {
        if (!TakeBusyFlag()) return;
        {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(3);
        }
        results[3] = 1;
        ReleaseBusyFlag();
    });
    WaitUntilQueued(log, 4);
    ReleaseBusyFlag();
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
    }
    changed.notify_all();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(results, (std::vector<DWORD>{100, 101, 102, 1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ranOn[i], ranOn[0]);
        EXPECT_NE(ranOn[i], std::this_thread::get_id());
        EXPECT_NE(ranOn[i], waiterIds[i]);
    }
    EXPECT_EQ(mutex_locked.load(), 0);
}

// A queued work that throws: the exception reaches its own caller, the works
// behind it still run, and the flag is let go.
TEST(BusyFlagTest, AQueuedWorkThatThrowsFailsOnlyItsOwnCaller) {
    HeldFlag held;
    auto& log = held.log;
    ASSERT_TRUE(TakeBusyFlag());
    std::string caught;
    DWORD second = 0;
    std::thread first([&] {
        try {
            RunUnderBusyFlag(nullptr, []() -> DWORD { throw std::runtime_error("work failed"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    WaitUntilQueued(log, 1);
    std::thread next([&] { second = RunUnderBusyFlag(nullptr, []() -> DWORD { return 7; }); });
    WaitUntilQueued(log, 2);
    ReleaseBusyFlag();
    first.join();
    next.join();
    EXPECT_EQ(caught, "work failed");
    EXPECT_EQ(second, 7u);
    EXPECT_EQ(mutex_locked.load(), 0);
    EXPECT_TRUE(TakeBusyFlag());
    ReleaseBusyFlag();
}

}  // namespace
