// Pauses on the virtual PC in real time: a pause lasts its length from the
// moment it starts, however often the PC's state changes meanwhile, and it
// runs with the least timer slack while leaving the calling thread its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/virtual/virtual_pc.h"
#include "support/timer_slack_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PAUSES = 100;
// The watcher's pause, run 20 times faster: 50 ms of real time.
constexpr uint32_t WATCHED_PAUSE_MS = 1000;
constexpr double WATCHED_SPEED = 20.0;

vpc::PcOptions RealTime(double speed = 1.0) {
    return vpc::PcOptions{.mode = vpc::ClockMode::Real, .speed = speed, .recordCalls = false};
}

}  // namespace

TEST(RealTimePause, LastsItsLengthFromItsStartWhileThePcKeepsChanging) {
    vpc::VirtualPc pc(RealTime());
    std::atomic<bool> stop{false};
    // Every change of the PC wakes whoever waits on it.
    std::thread changer([&] {
        while (!stop) pc.exclusively([] {});
    });
    Clock::duration shortest = Clock::duration::max();
    for (int i = 0; i < PAUSES; ++i) {
        const auto start = Clock::now();
        Platform_Sleep(1);
        shortest = std::min(shortest, Clock::now() - start);
    }
    stop = true;
    changer.join();
    EXPECT_GE(shortest, std::chrono::milliseconds(1));
    EXPECT_TRUE(pc.violations().empty());
}

TEST(RealTimePause, RunsWithTheLeastTimerSlackAndGivesTheThreadItsOwnBack) {
    vpc::VirtualPc pc(RealTime(WATCHED_SPEED));
    const SlackSeen seen = WatchSlackDuring([] { Platform_Sleep(WATCHED_PAUSE_MS); });
    ASSERT_GT(seen.reads, 0) << "the pausing thread's slack could not be read";
    EXPECT_EQ(seen.least, 1u);
    EXPECT_EQ(seen.after, OWN_SLACK_NS);
    EXPECT_TRUE(pc.violations().empty());
}
