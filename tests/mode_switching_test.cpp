// Mode_SwitchToAT, Mode_SwitchToTF and Mode_SwitchToP2K: pausing and resuming
// the watcher, and whole round trips through modem and memory-card mode driven
// by the virtual phone, in virtual time.
#include <gtest/gtest.h>

#include "support/watcher_fixture.h"

namespace {

using vpc::HandleKind;

// Thread value that the recorded notifications carry for the test's own calls; tests compare
// against it to tell the application's notifications from the watcher's.
constexpr int kApplicationThread = 0;

// Adds helpers for a connected start, for counting the modem-mode request among the recorded
// driver calls, and for reading what the host wrote to the modem port.
class ModeSwitchingTest : public WatcherTest {
protected:
    // Waits for the first notification, the connection's 1, then clears the recorded calls so that
    // later counts and at(0) see only the test's own steps.
    void Connect() {
        P2K_Init(RecordStatus);
        ASSERT_TRUE(WaitForNotifications(1));
        pc().clearCalls();
    }

    // The bare vendor request that takes the phone to modem mode.
    size_t AtModeRequestsSent() {
        // Each call adds 1 only when its data equals the nine bytes exactly, through the
        // bool-to-size_t conversion, so a request with any other payload counts 0.
        size_t n = 0;
        for (auto& c : pc().calls("DeviceIoControl"))
            n += c.data == Bytes({0x40, 0x01, 0, 0, 0x01, 0, 0, 0, 0});
        return n;
    }

    // Joins every byte written to the modem port into one string, so a test can compare it with
    // whole AT text such as "at+mode=8\r\n".
    std::string PortBytes() {
        auto bytes = pc().bytesWrittenTo(rig->host.layout().modemPort);
        return std::string(bytes.begin(), bytes.end());
    }
};

// Virtual time runs 100 ms with the phone off before the switch, and the only notification heard
// is the switch's own 0, reported on the caller's thread.
TEST_F(ModeSwitchingTest, AtWithoutAPhoneSendsNothingButNotifiesZero) {
    P2K_Init(RecordStatus);
    phone().setMode(PhoneMode::Off);
    pc().advance(100);
    Mode_SwitchToAT();
    EXPECT_EQ(AtModeRequestsSent(), 0u);
    EXPECT_EQ(libState.watcherPaused, 0u) << "the watcher keeps running";
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{0}));
    EXPECT_EQ(Heard().all()[0].thread, kApplicationThread);
}

// With no P2K_Init there is no watcher and no callback, so the switch must leave the status 0 and
// make no platform call at all.
TEST_F(ModeSwitchingTest, AtBeforeInitNotifiesNobodyAndStartsNothing) {
    Mode_SwitchToAT();
    EXPECT_EQ(libState.watcherThread, WATCHER_NONE);
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_TRUE(pc().calls().empty());
}

TEST_F(ModeSwitchingTest, AtWhileConnectedPausesTheWatcherSendsTheRequestAndNotifies) {
    Connect();
    Mode_SwitchToAT();
    EXPECT_EQ(libState.watcherPaused, 1u);
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_EQ(AtModeRequestsSent(), 1u);
    // Connect cleared the earlier calls, so the first recorded DeviceIoControl is the mode request
    // itself.
    auto send = pc().calls("DeviceIoControl").at(0);
    EXPECT_EQ(send.data.size(), 9u);
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(Heard().all()[1].thread, kApplicationThread);
    // Paused: the phone's interface has gone, but the watcher takes no step.
    pc().advance(60000);
    // Still two notifications, the 1 and the switch's 0: a watcher that had stepped would have
    // reported the vanished interface with another 0.
    EXPECT_EQ(Heard().size(), 2u);
    EXPECT_EQ(phone().mode(), PhoneMode::Modem);
    EXPECT_TRUE(PortBytes().empty()) << "nothing steers the phone back while paused";
}

// The second switch sends no request but still notifies a 0 of its own.
TEST_F(ModeSwitchingTest, AtTwiceSendsOnceAndNotifiesTwice) {
    Connect();
    Mode_SwitchToAT();
    Mode_SwitchToAT();
    EXPECT_EQ(AtModeRequestsSent(), 1u);
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0}));
}

TEST_F(ModeSwitchingTest, ModemRoundTripBackToCommandMode) {
    Connect();
    Mode_SwitchToAT();
    pc().advance(10000);
    Mode_SwitchToP2K(RecordStatusSecond);
    // The resume happens within Mode_SwitchToP2K itself, before any virtual time passes.
    EXPECT_EQ(libState.watcherPaused, 0u);
    // The watcher's registry wait ends at once: its 0, then the search finds the
    // modem, sends "at+mode=8\r\n", and finds the phone in command mode again.
    ASSERT_TRUE(WaitForNotifications(4));
    auto heard = Heard().all();
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0, 1}));
    // heard[2] is the watcher's 0 from the ended wait, so it comes from a thread other than the
    // test's.
    EXPECT_NE(heard[2].thread, kApplicationThread);
    EXPECT_EQ(PortBytes(), "at+mode=8\r\n");
    EXPECT_EQ(phone().mode(), PhoneMode::Command);
    // All four notifications went to the first callback; RecordStatusSecond was not installed.
    EXPECT_EQ(HeardBySecond().size(), 0u) << "a running watcher keeps its callback";
}

TEST_F(ModeSwitchingTest, AtAgainAfterThePhoneWasFoundAgain) {
    Connect();
    Mode_SwitchToAT();
    Mode_SwitchToP2K(nullptr);
    ASSERT_TRUE(WaitForNotifications(4));
    // Clearing the calls here makes the count below cover only the second switch to modem mode.
    pc().clearCalls();
    Mode_SwitchToAT();
    EXPECT_EQ(AtModeRequestsSent(), 1u);
    EXPECT_EQ(libState.watcherPaused, 1u);
}

// With the watcher running, the switch resumes nothing; the later unplug's 0 still reaches the
// first callback, not the second.
TEST_F(ModeSwitchingTest, P2KWhileRunningChangesNothing) {
    Connect();
    Mode_SwitchToP2K(RecordStatusSecond);
    EXPECT_EQ(pc().callCount("ResumeThread"), 0u);
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(HeardBySecond().size(), 0u);
}

// With no watcher yet, the switch starts one with the given callback, which then reports the
// connection.
TEST_F(ModeSwitchingTest, P2KBeforeInitStartsTheWatcherWithItsCallback) {
    Mode_SwitchToP2K(RecordStatus);
    EXPECT_NE(libState.watcherThread, WATCHER_NONE);
    EXPECT_TRUE(WaitForNotifications(1));
}

// Four notifications show that the resumed watcher went on to report the phone again.
TEST_F(ModeSwitchingTest, InitResumesAPausedWatcher) {
    Connect();
    Mode_SwitchToAT();
    P2K_Init(RecordStatus);
    EXPECT_EQ(libState.watcherPaused, 0u);
    EXPECT_TRUE(WaitForNotifications(4));
}

TEST_F(ModeSwitchingTest, FailedAtRequestLeavesThePhoneConnectedButTheWatcherPaused) {
    Connect();
    // The queued action makes the next driver request with this code fail, so the phone never
    // leaves command mode while the watcher is still paused.
    pc().queueDriverAction(0x80002014u, {.kind = vpc::DriverAction::Fail});
    Mode_SwitchToAT();
    EXPECT_EQ(phone().mode(), PhoneMode::Command);
    EXPECT_EQ(libState.watcherPaused, 1u);
    EXPECT_EQ(P2K_GetStatus(), 0);
    Mode_SwitchToP2K(nullptr);
    pc().advance(30000);
    // After the resume the watcher finds the phone still connected and sends no new 1, so
    // P2K_GetStatus stays 0.
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0})) << "no new 1 while the phone stays";
    EXPECT_EQ(P2K_GetStatus(), 0);
}

TEST_F(ModeSwitchingTest, MemoryCardRoundTrip) {
    Connect();
    Mode_SwitchToTF();
    // Its own 0 on the application's thread, the watcher's 0 when the
    // interface has gone, then silence: the watcher sends the mode-24 command
    // and pauses itself.
    ASSERT_TRUE(WaitForNotifications(3));
    // Polls virtual time for up to 30 s until the watcher has sent the mode-24 command and paused
    // itself.
    ASSERT_TRUE(pc().runUntil([] { return libState.watcherPaused == 1; }, 30000));
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(Heard().all()[1].thread, kApplicationThread);
    EXPECT_NE(Heard().all()[2].thread, kApplicationThread);
    EXPECT_EQ(PortBytes(), "at+mode=24\r");
    // The watcher has released the device handle before pausing.
    EXPECT_EQ(libState.deviceHandle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(P2K_GetStatus(), 0);
    pc().advance(60000);
    EXPECT_EQ(phone().mode(), PhoneMode::MemoryCard);
    EXPECT_EQ(Heard().size(), 3u) << "no notification until the application asks for command mode";

    Mode_SwitchToP2K(nullptr);
    // One millisecond gives the resumed watcher a step, enough for it to clear the request flag.
    pc().advance(1);
    EXPECT_EQ(libState.cardModeRequested, 0u) << "cleared by the watcher as it goes on";
    ASSERT_TRUE(WaitForNotifications(4));
    EXPECT_EQ(Heard().statuses().back(), 1);
    auto scsi = pc().scsiRequestsTo(rig->host.layout().diskPath);
    ASSERT_EQ(scsi.size(), 1u);
    // offsetof picks the first byte of the cdb field out of the raw recorded request.
    EXPECT_EQ(scsi[0][offsetof(PlatformScsiPassThroughDirect, cdb)], 0xD6);
    EXPECT_EQ(phone().mode(), PhoneMode::Command);
}

// The phone starts in modem mode, so the watcher's first port pass finds the modem at once.
TEST_F(ModeSwitchingTest, TFBeforeInitStartsAWatcherWithoutACallbackThatPausesAtTheFirstPort) {
    phone().setMode(PhoneMode::Modem);
    Mode_SwitchToTF();
    EXPECT_NE(libState.watcherThread, WATCHER_NONE);
    EXPECT_EQ(libState.statusCallback, nullptr);
    ASSERT_TRUE(pc().runUntil([] { return libState.watcherPaused == 1; }, 20000));
    EXPECT_EQ(PortBytes(), "at+mode=24\r");
    // A single interface lookup shows the watcher went straight to the disk pass, without
    // discovery.
    EXPECT_EQ(pc().callCount("GetClassInterfaces"), 1u) << "the disk pass only: no discovery";
}

TEST_F(ModeSwitchingTest, PauseDuringTheRegistryWaitHoldsAfterTheWaitEnds) {
    Connect();
    Mode_SwitchToAT();  // pauses the watcher inside its wait
    phone().setMode(PhoneMode::Off);
    pc().advance(20000);
    EXPECT_EQ(Heard().size(), 2u) << "the watcher's 0 waits for the resume";
    // The one open key handle is the registry wait that the paused watcher still holds.
    EXPECT_EQ(pc().openHandleCount(HandleKind::Key), 1u);
    Mode_SwitchToP2K(nullptr);
    pc().advance(1);
    // The 0 held back since the wait ended arrives only once the watcher is resumed.
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0}));
}

}  // namespace
