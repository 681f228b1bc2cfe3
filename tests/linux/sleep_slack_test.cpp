// The Linux backend's pauses run with the least timer slack, so a 1 ms pause
// ends when it is due, and leave the calling thread its own slack.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/timer_slack_watch.h"

namespace {
constexpr uint32_t WATCHED_PAUSE_MS = 50;
}  // namespace

TEST(LinuxSleep, RunsWithTheLeastTimerSlackAndGivesTheThreadItsOwnBack) {
    const SlackSeen seen = WatchSlackDuring([] { Platform_Sleep(WATCHED_PAUSE_MS); });
    ASSERT_GT(seen.reads, 0) << "the pausing thread's slack could not be read";
    EXPECT_EQ(seen.least, 1u);
    EXPECT_EQ(seen.after, OWN_SLACK_NS);
}
