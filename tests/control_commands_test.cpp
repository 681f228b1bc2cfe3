// P2K_Suspend, P2K_Restart and Mode_SwitchToFlash, with and without a phone.
#include <gtest/gtest.h>

#include "link/control_commands.h"
#include "link/transaction.h"
#include "support/link_fixture.h"

namespace {

// Fixture for the control-command tests; every test here drives the link layer through the
// LinkTest rig.
class ControlCommandsTest : public LinkTest {};

// One row per control command: the function under test, the command code and payload the phone
// must receive, and whether the command checks for a device handle before sending, which decides
// if it reaches the driver with no phone open.
struct ControlCase {
    const char* name;
    void (*call)();
    uint16_t code;
    std::vector<uint8_t> payload;
    bool testsDeviceHandle;
};

// Builds a fresh table on each call, so the two loops below each get their own copy.
std::vector<ControlCase> Controls() {
    return {
        {"P2K_Suspend", P2K_Suspend, CMD_SUSPEND, {0x00}, true},
        {"P2K_Restart", P2K_Restart, CMD_RESTART, {}, true},
        {"Mode_SwitchToFlash", Mode_SwitchToFlash, CMD_FLASH_MODE, {}, false},
    };
}

TEST_F(ControlCommandsTest, EachSendsItsFixedCommand) {
    for (const ControlCase& c : Controls()) {
        SCOPED_TRACE(c.name);
        // Each case gets a new rig and freshly reset library state, so commands() holds only this
        // case's command and the size-one assertion can hold.
        rig.reset();
        LibraryState_ResetForTests();
        rig = std::make_unique<PhoneRig>();
        OpenPhone();
        c.call();
        auto commands = phone().commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].code, c.code);
        EXPECT_EQ(commands[0].payload, c.payload);
        // The first driver request of the case is the command's send.
        auto send = DriverRequests().at(0).data;
        // 16 + payload bytes of packet, two more bytes: wLength 8 + payload.
        EXPECT_EQ(send.size(), 18 + c.payload.size());
        // Worked numbers: P2K_Suspend sends one payload byte, giving 19 bytes with 9 at index 6;
        // the empty-payload commands give 18 bytes with 8 at index 6.
        EXPECT_EQ(send[6], 8 + c.payload.size());
    }
}

// No OpenPhone here, so the library holds no device handle when each command runs.
TEST_F(ControlCommandsTest, WithoutAPhoneOnlyFlashModeReachesTheDriver) {
    for (const ControlCase& c : Controls()) {
        SCOPED_TRACE(c.name);
        // Clears the PC's record so DriverRequests shows only what this call sent.
        pc().clearCalls();
        const uint64_t start = pc().nowMs();
        c.call();
        const bool sent = !DriverRequests().empty();
        EXPECT_EQ(sent, !c.testsDeviceHandle);
        // The send on the none handle fails at its time-out.
        EXPECT_EQ(pc().nowMs() - start, c.testsDeviceHandle ? 0u : 10000u);
        EXPECT_TRUE(phone().commands().empty());
    }
}

// Sentinel values in the file-system reply area show whether a reply overwrote it.
TEST_F(ControlCommandsTest, DataReplyOverwritesTheFileSystemAreasAcknowledgementDoesNot) {
    OpenPhone();
    libState.fsReplyLength = 1234;
    libState.fsReplyArea[0] = 0x77;
    phone().setHandler(CMD_SUSPEND, [](const std::vector<uint8_t>&) { return PhoneReply::Ack(); });
    P2K_Suspend();
    EXPECT_EQ(libState.fsReplyLength, 1234u);
    EXPECT_EQ(libState.fsReplyArea[0], 0x77);
    // A two-byte data reply sets fsReplyLength to 2 and puts its first byte, 1, in the area.
    phone().setHandler(CMD_SUSPEND, [](const std::vector<uint8_t>&) { return PhoneReply::Data({1, 2}); });
    P2K_Suspend();
    EXPECT_EQ(libState.fsReplyLength, 2u);
    EXPECT_EQ(libState.fsReplyArea[0], 1);
}

TEST_F(ControlCommandsTest, RestartTakesTheCommandInterfaceAwayAndBringsItBack) {
    OpenPhone();
    const std::string path = rig->host.commandInterfacePath();
    P2K_Restart();
    // 100 ms after the restart the command interface must already be gone; runUntil then waits up
    // to 20000 ms for it to return.
    pc().advance(100);
    EXPECT_FALSE(pc().hasInterface(path));
    EXPECT_TRUE(pc().runUntil([&] { return pc().hasInterface(path); }, 20000));
}

TEST_F(ControlCommandsTest, FlashModeLeavesOnlyTheFlashInterface) {
    OpenPhone();
    Mode_SwitchToFlash();
    // 10000 ms gives the phone time to finish the switch before its interfaces are checked.
    pc().advance(10000);
    EXPECT_EQ(phone().mode(), PhoneMode::Flash);
    EXPECT_FALSE(pc().hasInterface(rig->host.commandInterfacePath()));
    EXPECT_TRUE(pc().hasInterface(rig->host.layout().flashInterface.devicePath));
}

}  // namespace
