// A thousand connections and disconnections: every handle the watcher opened is
// closed and every record it allocated is freed, but for what the connected
// phase holds.
#include <gtest/gtest.h>

#include "support/watcher_fixture.h"

namespace {

using vpc::HandleKind;

class WatcherLeakTest : public WatcherTest {};

TEST_F(WatcherLeakTest, ThousandConnectCyclesLeaveOnlyTheConnectedPhasesHandles) {
    // Beside the phone: a disk with "Motorola" in its path (switched every
    // cycle), the PC's own disk (never opened) and a named port (written every
    // cycle).
    pc().addDisk("\\\\?\\usbstor#disk&ven_motorola&prod_reader#9#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", nullptr);
    pc().addDisk("\\\\?\\ide#diskwdc_wd10#5#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", nullptr);
    pc().addSerialPort("COM9", nullptr);
    SetCOMPort("COM9");
    P2K_Init(RecordStatus);

    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(WaitForNotifications(2 * i + 1)) << "connection " << i;
        phone().setMode(PhoneMode::Off);
        ASSERT_TRUE(WaitForNotifications(2 * i + 2)) << "disconnection " << i;
        phone().setMode(PhoneMode::Command);
    }
    ASSERT_TRUE(WaitForNotifications(2 * kCycles + 1));
    pc().advance(1);

    // Connected: the phone's handle, the key being waited on, the phone's
    // record, and the watcher thread's handle.
    EXPECT_EQ(pc().openHandleCount(HandleKind::PhoneInterface), 1u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::Key), 1u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::Thread), 1u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::Disk), 0u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::SerialPort), 0u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::InterfaceSet), 0u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::Event), 0u);
    EXPECT_EQ(pc().liveRecordCount(), 1u);
    EXPECT_EQ(pc().badFrees(), 0u);
    // And it really did all that work: the phone's first interface (not the
    // command one) and its command interface opened per connection, two disk
    // records read, the reader disk switched and the port written per cycle.
    EXPECT_GE(pc().handlesEverOpened(HandleKind::PhoneInterface), 2u * kCycles);
    EXPECT_GE(pc().handlesEverOpened(HandleKind::Disk), 1u * kCycles);
    EXPECT_GE(pc().handlesEverOpened(HandleKind::SerialPort), 1u * kCycles);
    EXPECT_GE(pc().recordsEverAllocated(), 4u * kCycles);

    auto statuses = Heard().statuses();
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], i % 2 == 0 ? 1 : 0);
}

}  // namespace
