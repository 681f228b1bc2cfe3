// The handle of a phone that has gone is closed, but never under a request
// that still uses it, and a request that begins after it was retired never
// uses it.
#include <gtest/gtest.h>

#include "link/transaction.h"
#include "link/usb_requests.h"
#include "support/watcher_fixture.h"

namespace {

class HandleRetirementTest : public WatcherTest {
protected:
    PlatformHandle Connect() {
        P2K_Init(RecordStatus);
        EXPECT_TRUE(WaitForNotifications(1));
        return libState.deviceHandle;
    }
};

TEST_F(HandleRetirementTest, GoneHandleIsClosedOnlyAfterTheTransactionUsingItEnds) {
    const PlatformHandle phone1 = Connect();
    phone().faultNextReplies({.never = true});
    // Unplugged 3 s into a transaction whose reply never comes, and plugged
    // back in 7 s later.
    pc().schedule(3000, [this] { phone().setMode(PhoneMode::Off); });
    pc().schedule(10000, [this] { phone().setMode(PhoneMode::Command); });
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, "x", 1, reply, &length), -1);
    const uint64_t ended = pc().nowMs();
    EXPECT_EQ(ended - start, 40000u);

    uint64_t lastUse = 0;
    for (auto& c : pc().calls("DeviceIoControl"))
        if (c.thread == 0) {
            EXPECT_EQ(c.handle, phone1) << "the application's requests stay on its phone's handle";
            lastUse = c.timeMs;
        }
    pc().advance(1);
    uint64_t closedAt = 0;
    for (auto& c : pc().calls("CloseHandle"))
        if (c.handle == phone1) closedAt = c.timeMs;
    EXPECT_FALSE(pc().isOpen(phone1));
    EXPECT_GE(closedAt, lastUse);
    EXPECT_GE(closedAt, ended);
    // Only then is the phone found again, with a handle of its own.
    ASSERT_TRUE(WaitForNotifications(3));
    EXPECT_NE(libState.deviceHandle, phone1);
}

TEST_F(HandleRetirementTest, RequestOnARetiredHandleSendsNothing) {
    const PlatformHandle phone1 = Connect();
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(pc().runUntil([] { return libState.deviceHandle == PLATFORM_NO_HANDLE; }, 10000));
    pc().clearCalls();
    uint32_t length = 0;
    uint8_t reply[16];
    EXPECT_EQ(P2K_TransactInto(phone1, PHONE_CMD_ECHO, "x", 1, reply, sizeof reply, &length), TRANSACT_FAILED);
    EXPECT_EQ(pc().callCount("DeviceIoControl"), 0u);
}

// A request the driver never lets go of, even after its cancel and the
// removal of its phone, is parked with its record; it does not stop later
// requests, and the phone, once gone, is found again and answers.
TEST_F(HandleRetirementTest, RequestNeverCompletedAfterItsCancelBlocksNeitherDiscoveryNorLaterRequests) {
    Connect();
    constexpr uint32_t kNever = 0xFFFFFFFFu;  // beyond any run of this test
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.kind = vpc::DriverAction::NeverComplete,
                                               .completeAfterCancelMs = kNever,
                                               .outlivesRemoval = true});
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, "x", 1, reply, &length), -1);
    EXPECT_EQ(pc().openHandleCount(vpc::HandleKind::Event), 1u) << "the request still out";

    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, "y", 1, reply, &length), 0) << "the phone is still there";
    phone().setMode(PhoneMode::Off);
    ASSERT_TRUE(WaitForNotifications(2));
    phone().setMode(PhoneMode::Command);
    ASSERT_TRUE(WaitForNotifications(3, 30000)) << "discovery stopped by the request still out";
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, "z", 1, reply, &length), 0);
    EXPECT_NE(libState.ioRecords[0].strayEvent, PLATFORM_NO_HANDLE) << "its record is still parked, never reused";
}

}  // namespace
