// Races between the watcher and the application's thread, each reproduced in
// virtual time by preempting a thread at a chosen platform call: the resume
// that comes before the watcher has stopped itself, the switch to modem mode
// between discovery and the connected phase, the order of pause and request in
// Mode_SwitchToAT, and the shared request record under both threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "link/usb_requests.h"
#include "support/watcher_fixture.h"

namespace {

using vpc::DriverAction;

constexpr int kApplicationThread = 0;
constexpr int kWatcherThread = 1;

class WatcherRacesTest : public WatcherTest {
protected:
    void Connect() {
        P2K_Init(RecordStatus);
        ASSERT_TRUE(WaitForNotifications(1));
    }
    bool WaitForPreemption(int thread, uint32_t maxMs) {
        return pc().runUntil([&] { return pc().isPreempted(thread); }, maxMs);
    }
};

TEST_F(WatcherRacesTest, ResumeBeforeTheWatcherHasStoppedItselfForCardModeIsNotLost) {
    Connect();
    // The watcher sends the phone to memory-card mode, sets watcherPaused and
    // is held just before it suspends itself.
    pc().preemptAt({.call = "SuspendThread", .thread = kWatcherThread});
    Mode_SwitchToTF();
    ASSERT_TRUE(WaitForPreemption(kWatcherThread, 30000));
    ASSERT_EQ(libState.watcherPaused, 1u);
    ASSERT_EQ(phone().mode(), PhoneMode::MemoryCard);

    Mode_SwitchToP2K(nullptr);
    EXPECT_EQ(libState.watcherPaused, 0u);
    // Resumed, the watcher starts a new cycle whose disk pass brings the phone
    // back to command mode, and finds it.
    ASSERT_TRUE(WaitForNotifications(4, 30000)) << "the resume was lost: the watcher sleeps for ever";
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0, 1}));
    EXPECT_EQ(phone().mode(), PhoneMode::Command);
}

// A watcher whose own suspension has no effect sets watcherPaused and runs on.
// The resume waits for it a bounded time, then takes it as running: the flag
// becomes 0 and the watcher goes on as a resumed one would, finding the phone
// again, and it can be paused again later.
TEST_F(WatcherRacesTest, ResumeOfAWatcherWhoseSuspensionHadNoEffectGivesUpAfterItsBound) {
    Connect();
    Mode_SwitchToTF();
    // Only the watcher's own suspension is left in this cycle: it fails.
    pc().injectFault(vpc::FaultPoint::SuspendThread);
    ASSERT_TRUE(pc().runUntil([] { return libState.watcherPaused == 1u; }, 30000));
    ASSERT_EQ(phone().mode(), PhoneMode::MemoryCard);

    // Without a bound the resume would retry for ever; this late suspension
    // lets such a loop end so that the test reports it instead of hanging.
    std::atomic<bool> returned{false};
    std::function<void()> rescue = [&] {
        if (returned) return;
        if (pc().currentThreadNumber() == kWatcherThread) {
            pc().schedule(1, rescue);  // not from the watcher's own thread
            return;
        }
        Platform_SuspendThread(libState.watcherThread);
    };
    pc().schedule(60000, rescue);
    pc().clearCalls();
    const uint64_t start = pc().nowMs();
    Mode_SwitchToP2K(nullptr);
    returned = true;
    const uint64_t waited = pc().nowMs() - start;
    EXPECT_GE(waited, RESUME_WAIT_LIMIT_MS);
    EXPECT_LE(waited, RESUME_WAIT_LIMIT_MS + 2 * RESUME_RETRY_PAUSE_MS);
    EXPECT_LE(pc().callCount("ResumeThread"), RESUME_WAIT_LIMIT_MS / RESUME_RETRY_PAUSE_MS + 1);
    EXPECT_EQ(libState.watcherPaused, 0u) << "the watcher is not suspended";

    // It runs on: its next cycles bring the phone back and find it.
    ASSERT_TRUE(WaitForNotifications(4, 30000));
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0, 1}));
    // And the flag tells the truth to the next switch, which pauses it.
    Mode_SwitchToAT();
    EXPECT_EQ(libState.watcherPaused, 1u);
    EXPECT_TRUE(pc().runUntil([&] { return phone().mode() == PhoneMode::Modem; }, 5000));
    Mode_SwitchToP2K(nullptr);
    EXPECT_EQ(libState.watcherPaused, 0u);
}

TEST_F(WatcherRacesTest, SwitchToModemBetweenDiscoveryAndTheConnectedPhaseLeavesNoRecordBehind) {
    // Discovery has published the phone; the watcher is held before it ends
    // the pass, and the application switches the phone to modem mode.
    pc().preemptAt({.call = "DestroyInterfaceSet", .thread = kWatcherThread,
                    .when = [] { return libState.deviceHandle != PLATFORM_NO_HANDLE; }});
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForPreemption(kWatcherThread, 5000));
    Mode_SwitchToAT();
    Mode_SwitchToP2K(nullptr);

    // No connected phase for that phone (the application has been told 0);
    // the next cycles steer it back and find it again.
    ASSERT_TRUE(WaitForNotifications(2, 30000));
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(pc().liveRecordCount(), 1u) << "only the record of the phone found again";
    EXPECT_EQ(pc().badFrees(), 0u);
}

TEST_F(WatcherRacesTest, SwitchToModemPausesTheWatcherBeforeTheRequestGoesOut) {
    Connect();
    // The application's thread is held up at each platform call it makes,
    // long enough for the watcher to see the phone go if it could.
    pc().preemptAt({.thread = kApplicationThread, .times = -1, .forMs = 10000});
    Mode_SwitchToAT();
    pc().clearPreemptions();
    EXPECT_EQ(phone().mode(), PhoneMode::Modem);
    ASSERT_EQ(Heard().size(), 2u) << "the watcher took a step after the phone had gone";
    EXPECT_EQ(Heard().all()[1].thread, kApplicationThread);
    EXPECT_EQ(pc().liveRecordCount(), 1u) << "the paused watcher still holds the phone's record";
}

TEST_F(WatcherRacesTest, WatcherAndApplicationRequestsTakeTheSharedRecordInTurn) {
    // The watcher's interface-string request and an application's poll on the
    // phone's interface are both answered 3 s after they were made; the
    // application asks while the watcher's request is out.
    pc().queueDriverAction(IOCTL_P2K_INTERFACE_STRING, {.delayMs = 3000});
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.delayMs = 3000});
    pc().preemptAt({.call = "WaitForEvent", .thread = kWatcherThread});
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForPreemption(kWatcherThread, 5000));

    const std::string path = PhonePath();
    const PlatformHandle own = Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                   PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                   PLATFORM_OPEN_EXISTING, 0, 0);
    std::vector<uint8_t> poll = Bytes({0xC1, 0x00, 0, 0, 8, 0, 8, 0, 0, 0, 0, 0});
    uint32_t length = 0;
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Usb_ControlIn(own, poll.data(), &length, static_cast<uint32_t>(poll.size())), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_GE(pc().nowMs() - start, 6000u) << "the watcher's request first, then the application's";
    Platform_CloseHandle(own);
    // The watcher read its own completion: the string matched.
    ASSERT_TRUE(WaitForNotifications(1, 5000));
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1}));
}

}  // namespace
