// P2K_Init and the watcher cycle: the callback protocol, its spacing, and the
// steps of a cycle, in virtual time.
#include <gtest/gtest.h>

#include "support/watcher_fixture.h"

namespace {

using vpc::FaultPoint;
using vpc::HandleKind;

// Adds nothing to WatcherTest; the cases move virtual time with pc().advance and pc().runUntil and
// read libState directly.
class WatcherCycleTest : public WatcherTest {};

TEST_F(WatcherCycleTest, PhoneIsFoundInTheFirstCycleAndTheCallbackHearsOneOnTheWatcherThread) {
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(P2K_Init(RecordStatus), 0);
    ASSERT_TRUE(WaitForNotifications(1));
    auto heard = Heard().all();
    EXPECT_EQ(heard[0].status, 1);
    EXPECT_EQ(heard[0].statusDuringCall, 1) << "the link status is 1 before the callback hears it";
    // The first cycle pauses before it looks, so the first 1 lands exactly one cycle-start pause
    // after P2K_Init, with no discovery time added in virtual time.
    EXPECT_EQ(heard[0].timeMs - start, CYCLE_START_PAUSE_MS);
    EXPECT_NE(heard[0].thread, 0) << "called on the watcher thread";
    EXPECT_EQ(P2K_GetStatus(), 1);
    EXPECT_NE(libState.deviceHandle, PLATFORM_NO_HANDLE);
    ASSERT_NE(libState.phoneRecord, nullptr);
    EXPECT_EQ(std::string(static_cast<PlatformInterfaceDetail*>(libState.phoneRecord)->devicePath), PhonePath());
}

TEST_F(WatcherCycleTest, UnplugEndsTheConnectionWithExactlyOneZeroWhileTheStatusIsStillOne) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    // Ten virtual seconds in the connected phase first, so the 0 is timed against a moment well
    // after the connection.
    pc().advance(10000);
    const uint64_t unplugged = pc().nowMs();
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(WaitForNotifications(2));
    auto heard = Heard().all();
    EXPECT_EQ(heard[1].status, 0);
    EXPECT_EQ(heard[1].statusDuringCall, 1);
    // The 0 comes at the same virtual millisecond as the unplug, not after some later pause.
    EXPECT_EQ(heard[1].timeMs, unplugged);
    EXPECT_EQ(P2K_GetStatus(), 0);
    EXPECT_EQ(libState.phoneRecord, nullptr);
    // The gone phone's handle stays published until the next cycle begins.
    const PlatformHandle gone = libState.deviceHandle;
    EXPECT_NE(gone, PLATFORM_NO_HANDLE);
    // One millisecond before the disconnect pause ends, the handle is still the gone one; two
    // milliseconds later it is cleared, so the change sits exactly at the pause's end.
    pc().advance(DISCONNECT_PAUSE_MS - 1);
    EXPECT_EQ(libState.deviceHandle, gone);
    pc().advance(2);
    EXPECT_EQ(libState.deviceHandle, PLATFORM_NO_HANDLE);
    EXPECT_FALSE(pc().isOpen(gone)) << "closed once nothing uses it";
    pc().advance(60000);
    EXPECT_EQ(Heard().size(), 2u) << "no notification while no phone is there";
}

TEST_F(WatcherCycleTest, NextOneComesAtTheEarliestSixSecondsAfterTheZero) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    phone().setMode(PhoneMode::Off);
    // Off then Command with no time between, so the watcher sees one unplug and the phone is
    // present again when its next cycle looks.
    phone().setMode(PhoneMode::Command);  // plugged straight back in
    ASSERT_TRUE(WaitForNotifications(3));
    auto heard = Heard().all();
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 1}));
    // The gap is the disconnect pause plus the next cycle's start pause; the same two make up the
    // 6000 ms checked in the key-fault case below.
    EXPECT_EQ(heard[2].timeMs - heard[1].timeMs, DISCONNECT_PAUSE_MS + CYCLE_START_PAUSE_MS);
}

TEST_F(WatcherCycleTest, ConnectedPhaseWaitsOnThePhonesDeviceClassKey) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    pc().advance(1);
    auto open = pc().calls("RegOpenKey").back();
    EXPECT_EQ(open.text, vpc::VirtualPc::interfaceKeyPath(vpc::VirtualPc::kPhoneInterfaceClass, PhonePath()));
    // The key name holds the phone's device path with its backslashes written as '#', so its
    // leading "\\?\" appears as "##?#" at offset 86.
    EXPECT_EQ(open.text.substr(86, 4), "##?#");
    EXPECT_EQ(open.code, PLATFORM_KEY_READ);
    auto wait = pc().calls("RegNotifyChange").back();
    EXPECT_EQ(wait.arg2, 1u) << "subtree";
    EXPECT_EQ(wait.code, 5u) << "names and values";
    EXPECT_EQ(wait.arg3, 0u) << "synchronous";
    // Exactly one key handle is open while connected, the one being waited on, and none once the
    // unplug ends the wait.
    EXPECT_EQ(pc().openHandleCount(HandleKind::Key), 1u);
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(pc().openHandleCount(HandleKind::Key), 0u);
}

TEST_F(WatcherCycleTest, KeyThatCannotBeOpenedGivesOneAndZeroEverySixSeconds) {
    // Each open of a key path containing "DeviceClasses" fails, so every phone that is found is
    // dropped at once and found again in the next cycle.
    pc().injectFault(FaultPoint::RegOpenKey, {.times = -1, .match = "DeviceClasses"});
    P2K_Init(RecordStatus);
    // Six notifications are three found-and-dropped rounds, for which 30000 virtual ms leaves
    // room.
    ASSERT_TRUE(WaitForNotifications(6, 30000));
    auto heard = Heard().all();
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(heard[1].timeMs, heard[0].timeMs) << "the 0 follows at once";
    EXPECT_EQ(heard[2].timeMs - heard[1].timeMs, 6000u);
}

TEST_F(WatcherCycleTest, ChangeUnderTheKeyWhileThePhoneStaysEndsTheConnectionOnce) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    // Touching a subkey ends the subtree wait although the phone never left; the expected 1, 0, 1
    // shows one drop followed by rediscovery.
    pc().touchRegistryKey(vpc::VirtualPc::interfaceKeyPath(vpc::VirtualPc::kPhoneInterfaceClass, PhonePath()) +
                          "\\Properties");
    ASSERT_TRUE(WaitForNotifications(3));
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 1}));
}

TEST_F(WatcherCycleTest, InitWithoutACallbackFollowsThePhoneSilently) {
    P2K_Init(nullptr);
    // With no callback, the status alone shows the watcher following the phone.
    ASSERT_TRUE(WaitForStatus(1));
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(WaitForStatus(0));
    EXPECT_EQ(Heard().size(), 0u);
}

TEST_F(WatcherCycleTest, InitTwiceKeepsOneWatcherAndReplacesTheCallback) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    // The second Init swaps the callback on the running watcher; the unplug's 0 goes only to the
    // new callback, and CreateThread stays at one call.
    EXPECT_EQ(P2K_Init(RecordStatusSecond), 0);
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(pc().runUntil([] { return HeardBySecond().size() == 1; }, 10000));
    EXPECT_EQ(HeardBySecond().statuses(), (std::vector<int32_t>{0}));
    EXPECT_EQ(Heard().size(), 1u);
    EXPECT_EQ(pc().callCount("CreateThread"), 1u);
}

TEST_F(WatcherCycleTest, FailedThreadStartIsTriedAgainByTheNextInit) {
    // Only the first CreateThread fails; Init still returns 0 but leaves no watcher, and the next
    // Init starts one.
    pc().injectFault(FaultPoint::CreateThread);
    EXPECT_EQ(P2K_Init(RecordStatus), 0);
    EXPECT_EQ(libState.watcherThread, WATCHER_NONE);
    EXPECT_EQ(P2K_Init(RecordStatus), 0);
    EXPECT_NE(libState.watcherThread, WATCHER_NONE);
    EXPECT_TRUE(WaitForNotifications(1));
}

TEST_F(WatcherCycleTest, ModemPortFoundWritesTheModeCommandAndPausesBeforeDiscovery) {
    phone().setMode(PhoneMode::Modem);
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    auto bytes = pc().bytesWrittenTo(rig->host.layout().modemPort);
    // With the phone in modem mode, the command goes to the modem port that the PC's layout lists.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "at+mode=8\r\n");
    // The phone comes back 3 s after the command; the watcher looks 5 s after it.
    EXPECT_EQ(Heard().all()[0].timeMs, CYCLE_START_PAUSE_MS + MODE_COMMAND_PAUSE_MS);
}

TEST_F(WatcherCycleTest, NamedPortGetsTheCommandInEveryCycle) {
    pc().addSerialPort("COM9", nullptr);
    SetCOMPort("COM9");
    phone().setMode(PhoneMode::Off);
    P2K_Init(RecordStatus);
    // Three 6000 ms cycles with the phone off, each writing the command once to the named port.
    pc().advance(3 * 6000);
    auto bytes = pc().bytesWrittenTo("COM9");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "at+mode=8\r\nat+mode=8\r\nat+mode=8\r\n");
    EXPECT_EQ(pc().callCount("RegQueryValue"), 0u) << "no lookup while a port is named";
}

TEST_F(WatcherCycleTest, CardRequestMeetingACycleWithoutAPortIsDropped) {
    phone().setMode(PhoneMode::Off);
    P2K_Init(RecordStatus);
    pc().advance(500);
    // Set during the first cycle's start pause; the cycle that then looks finds no port, so by
    // 1500 ms the request is cleared and the watcher is not paused.
    libState.cardModeRequested = 1;
    pc().advance(1000);
    EXPECT_EQ(libState.cardModeRequested, 0u);
    EXPECT_EQ(libState.watcherPaused, 0u);
}

}  // namespace
