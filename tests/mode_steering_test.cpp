// Watch_SwitchDisks, Watch_LookupComPort, Watch_SendModeCommand and SetCOMPort.
#include <gtest/gtest.h>

#include <cstring>

#include "support/watcher_fixture.h"

namespace {

using vpc::FaultPoint;
using vpc::HandleKind;

// Tests the library's mode-switching steps against a virtual PC: sending a command to each disk
// whose interface path holds the maker text in any case, reading the serial port name from the
// registry into the shared port-name area, writing the mode command to a serial port, and setting
// the port name by hand with SetCOMPort. Every check reads the virtual PC's call log: the
// arguments of each platform call, their order, and whether every handle, interface set and record
// opened was released. Fault injection shows that a failing step on one disk skips only that disk.
const std::string kDiskClass = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

std::string DiskPath(const std::string& name) { return "\\\\?\\usbstor#disk&ven_" + name + "#1#" + kDiskClass; }

// The whole area as read; the buffer starts full of a byte the area never
// holds, so that a byte the read leaves out shows.
std::string ComPortName() {
    // The area is filled with '?' first, and all COM_PORT_NAME_SIZE bytes come back, including
    // those past the terminator, so tests compare the result with Padded rather than with the bare
    // name.
    char name[COM_PORT_NAME_SIZE];
    std::memset(name, '?', sizeof name);
    ComPortName_Read(name);
    return std::string(name, COM_PORT_NAME_SIZE);
}

// Turns "COM4" into COM4 followed by COM_PORT_NAME_SIZE - 4 zero bytes, which is what a read
// leaves in the area when it clears it fully.
std::string Padded(const std::string& s) {
    std::string out = s;
    out.resize(COM_PORT_NAME_SIZE, '\0');
    return out;
}

class ModeSteeringTest : public WatcherTest {
protected:
    // Emptying the call log after the fixture's setup means each test sees only the calls made by
    // its own steps.
    void SetUp() override {
        WatcherTest::SetUp();
        phone().setMode(PhoneMode::Off);
        pc().clearCalls();
    }
};

TEST_F(ModeSteeringTest, EveryDiskWithTheTextInAnyCaseGetsTheCommandInOrder) {
    const std::string small = DiskPath("motorola&prod_a");
    const std::string system = DiskPath("wdc&prod_wd10");
    const std::string capitals = DiskPath("MOTOROLA&prod_b");
    pc().addDisk(small, nullptr);
    pc().addDisk(system, nullptr);
    pc().addDisk(capitals, nullptr);

    Watch_SwitchDisks();

    // The names are collected in call order, so the comparison below also checks the disks are
    // opened in the order they were added and each is opened only once.
    std::vector<std::string> opened;
    for (auto& c : pc().calls("CreateFile")) {
        opened.push_back(c.text);
        EXPECT_EQ(c.code, PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE);
        EXPECT_EQ(c.arg2, PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE);
        EXPECT_EQ(c.arg3, PLATFORM_OPEN_EXISTING);
        EXPECT_EQ(c.data, Bytes({0x20, 0, 0, 0})) << "FILE_FLAG_NO_BUFFERING";
    }
    EXPECT_EQ(opened, (std::vector<std::string>{small, capitals})) << "the system disk is never opened";
    EXPECT_EQ(pc().openHandleCount(HandleKind::Disk), 0u);
    EXPECT_EQ(pc().openHandleCount(HandleKind::InterfaceSet), 0u);
    EXPECT_EQ(pc().liveRecordCount(), 0u);
    EXPECT_EQ(pc().calls("GetClassInterfaces").at(0).text, kDiskClass);
}

TEST_F(ModeSteeringTest, RequestBlockCarriesItsValuesOnEveryRequest) {
    pc().addDisk(DiskPath("motorola&prod_a"), nullptr);
    pc().addDisk(DiskPath("motorola&prod_b"), nullptr);
    Watch_SwitchDisks();
    Watch_SwitchDisks();
    auto requests = pc().calls("DeviceIoControl");
    // Two disks over two passes: one request per disk per pass.
    ASSERT_EQ(requests.size(), 4u);
    for (auto& r : requests) {
        EXPECT_EQ(r.code, PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT);
        ASSERT_EQ(r.data.size(), sizeof(PlatformScsiPassThroughDirect));
        EXPECT_EQ(r.arg2, sizeof(PlatformScsiPassThroughDirect)) << "the block is the output too";
        PlatformScsiPassThroughDirect block;
        std::memcpy(&block, r.data.data(), sizeof block);
        EXPECT_EQ(block.length, sizeof block);
        EXPECT_EQ(block.scsiStatus, 0);
        EXPECT_EQ(block.cdbLength, 12);
        EXPECT_EQ(block.senseInfoLength, 0);
        EXPECT_EQ(block.dataIn, 1);
        EXPECT_EQ(block.dataTransferLength, 0u);
        EXPECT_EQ(block.timeOutValue, 25u);
        EXPECT_EQ(block.dataBuffer, nullptr);
        EXPECT_EQ(block.senseInfoOffset, 0u);
        // Only the first cdbLength (12) bytes form the command; the remaining four must stay zero.
        EXPECT_EQ(std::vector<uint8_t>(block.cdb, block.cdb + 16),
                  Bytes({0xD6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0}));
    }
}

TEST_F(ModeSteeringTest, NoDiskReleasesTheSet) {
    Watch_SwitchDisks();
    EXPECT_EQ(pc().callCount("DestroyInterfaceSet"), 1u);
    EXPECT_EQ(pc().callCount("CreateFile"), 0u);
}

TEST_F(ModeSteeringTest, DiskThatCannotBeExaminedIsPassedOver) {
    for (FaultPoint point : {FaultPoint::InterfaceSizeQuery, FaultPoint::GlobalAlloc,
                             FaultPoint::InterfaceDetailRead, FaultPoint::CreateFile}) {
        SCOPED_TRACE(static_cast<int>(point));
        const std::string first = DiskPath("motorola&prod_a");
        const std::string second = DiskPath("motorola&prod_b");
        pc().addDisk(first, nullptr);
        pc().addDisk(second, nullptr);
        // The allocation fault has no path to match, so its single failure lands on the first
        // allocation, which the checks expect to belong to the first disk.
        pc().injectFault(point, {.times = 1, .match = point == FaultPoint::GlobalAlloc ? "" : first});
        Watch_SwitchDisks();
        EXPECT_EQ(pc().scsiRequestsTo(first).size(), 0u);
        EXPECT_EQ(pc().scsiRequestsTo(second).size(), 1u) << "the next disk still gets the command";
        EXPECT_EQ(pc().liveRecordCount(), 0u);
        EXPECT_EQ(pc().openHandleCount(HandleKind::Disk), 0u);
        pc().removeInterface(first);
        pc().removeInterface(second);
        pc().clearFaults();
        // The rig and the library state are rebuilt for each fault point, and the phone is
        // switched off again as SetUp does, so no fault or state carries over into the next round.
        rig.reset();
        LibraryState_ResetForTests();
        rig = std::make_unique<PhoneRig>();
        phone().setMode(PhoneMode::Off);
    }
}

TEST_F(ModeSteeringTest, SerialLookup) {
    struct LookupCase {
        const char* name;
        std::optional<std::string> value;
        int32_t result;
        std::string stored;
    };
    // Only an exact "COM4" counts as found; lower-case and other names return -1 but are still
    // stored as read, and a missing value leaves the area all zeros.
    const std::vector<LookupCase> cases = {
        {"COM4", "COM4", 0, "COM4"},
        {"absent value", std::nullopt, -1, ""},
        {"small letters", "com4", -1, "com4"},
        {"something else", "\\\\.\\CNCA0", -1, "\\\\.\\CNCA0"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling the whole area with 'x' shows that the lookup overwrites every byte, not only
        // the bytes of the new name.
        ComPortName_Write(std::string(COM_PORT_NAME_SIZE, 'x').data(), COM_PORT_NAME_SIZE);
        if (c.value) pc().setRegistryString(vpc::VirtualPc::kSerialCommKey, "\\Device\\USBSER000", *c.value);
        pc().clearCalls();
        EXPECT_EQ(Watch_LookupComPort(), c.result);
        EXPECT_EQ(ComPortName(), Padded(c.stored)) << "the name, then zeros";
        if (c.value) {
            auto open = pc().calls("RegOpenKey").at(0);
            EXPECT_EQ(open.text, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
            EXPECT_EQ(open.code, PLATFORM_KEY_READ);
            auto query = pc().calls("RegQueryValue").at(0);
            EXPECT_EQ(query.text, "\\Device\\USBSER000");
            // The query is given the whole area as room.
            EXPECT_EQ(query.arg2, COM_PORT_NAME_SIZE);
            EXPECT_EQ(pc().openHandleCount(HandleKind::Key), 0u);
        }
        pc().deleteRegistryValue(vpc::VirtualPc::kSerialCommKey, "\\Device\\USBSER000");
    }
}

// When the key cannot be opened, the lookup still zeros the area and wipes the name written before
// it.
TEST_F(ModeSteeringTest, LookupWithoutTheKeyLeavesZeros) {
    pc().injectFault(FaultPoint::RegOpenKey);
    ComPortName_Write("COM9", 5);
    EXPECT_EQ(Watch_LookupComPort(), -1);
    EXPECT_EQ(ComPortName(), Padded(""));
}

TEST_F(ModeSteeringTest, ModeCommands) {
    struct CommandCase {
        uint32_t cardMode;
        const char* port;
        std::string written;
    };
    // Both commands are 11 bytes long: "at+mode=8" plus CR LF, and "at+mode=24" plus CR alone.
    for (CommandCase c : {CommandCase{0, "COM7", std::string("at+mode=8\r\n")},
                          CommandCase{1, "COM8", std::string("at+mode=24\r")}}) {
        SCOPED_TRACE(c.cardMode);
        pc().addSerialPort(c.port, nullptr);
        SetCOMPort(c.port);
        libState.cardModeRequested = c.cardMode;
        pc().clearCalls();
        EXPECT_EQ(Watch_SendModeCommand(), 0);
        auto bytes = pc().bytesWrittenTo(c.port);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.written);
        EXPECT_EQ(pc().callCount("WriteFile"), 1u) << "one write of 11 bytes";
        auto open = pc().calls("CreateFile").at(0);
        EXPECT_EQ(open.text, c.port);
        EXPECT_EQ(open.code, PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE);
        EXPECT_EQ(open.arg2, 0u) << "no sharing";
        EXPECT_EQ(open.arg3, PLATFORM_CREATE_NEW);
        EXPECT_EQ(pc().openHandleCount(HandleKind::SerialPort), 0u);
    }
}

// There are three failure paths: the port is held by another program so the open fails and nothing
// is written; the write fails but the handle is still closed; or the port does not exist.
TEST_F(ModeSteeringTest, PortThatCannotBeOpenedOrWrittenFails) {
    pc().addSerialPort("COM7", nullptr);
    SetCOMPort("COM7");
    pc().setPortHeldElsewhere("COM7", true);
    EXPECT_EQ(Watch_SendModeCommand(), -1);
    EXPECT_TRUE(pc().bytesWrittenTo("COM7").empty());
    pc().setPortHeldElsewhere("COM7", false);
    pc().injectFault(FaultPoint::WriteFile);
    EXPECT_EQ(Watch_SendModeCommand(), -1);
    EXPECT_EQ(pc().openHandleCount(HandleKind::SerialPort), 0u) << "closed after the failed write";
    SetCOMPort("COM8");
    EXPECT_EQ(Watch_SendModeCommand(), -1) << "no such port";
}

// Clearing the override keeps the stored name. A 255-character name plus its terminator fills the
// 256-byte area exactly. A 256-character name is refused, and the earlier "COM3" and the override
// flag both stay as they were.
TEST_F(ModeSteeringTest, SetComPort) {
    SetCOMPort("COM12");
    EXPECT_EQ(libState.comOverride, 1u);
    EXPECT_EQ(ComPortName(), Padded("COM12"));

    SetCOMPort(nullptr);
    EXPECT_EQ(libState.comOverride, 0u);
    EXPECT_EQ(ComPortName(), Padded("COM12")) << "kept until the next lookup";

    const std::string longest(255, 'P');
    SetCOMPort(longest.c_str());
    EXPECT_EQ(libState.comOverride, 1u);
    EXPECT_EQ(ComPortName(), longest + '\0') << "name and terminator fill the area exactly";

    SetCOMPort("COM3");
    const std::string tooLong(256, 'Q');
    SetCOMPort(tooLong.c_str());
    EXPECT_EQ(ComPortName().substr(0, 5), std::string("COM3\0", 5)) << "a name that does not fit is refused";
    EXPECT_EQ(libState.comOverride, 1u);
}

}  // namespace
