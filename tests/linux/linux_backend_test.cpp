// The Linux backend under the library's core, against the virtual phone on an
// emulated USB bus: discovery, transactions, the removal wait, the pause gate,
// time-outs with cancel, the modem's port and the disk switch.
#include <linux/usbdevice_fs.h>
#include <scsi/sg.h>

#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "link/usb_requests.h"
#include "support/linux_fixture.h"
#include "watcher/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock since start; used to bound how long a blocking call took.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads the device path from libState.phoneRecord, seen as a PlatformInterfaceDetail; these tests
// call it only after discovery reports link status 1.
std::string PublishedPath() { return static_cast<PlatformInterfaceDetail*>(libState.phoneRecord)->devicePath; }

// Vendor requests addressed to an interface (the transaction's), by the
// interface number they carried on the bus.
std::vector<int> InterfaceRequestTargets(const std::vector<VendorRequest>& requests) {
    std::vector<int> targets;
    // The low five bits of the request type are the recipient field, and 1 selects an interface,
    // whose number is the index's low byte. Requests to the device or to endpoints are skipped.
    for (auto& r : requests)
        if ((r.requestType & 0x1F) == 1) targets.push_back(r.index & 0xFF);
    return targets;
}

}  // namespace

// --- discovery --------------------------------------------------------------

TEST_F(LinuxBackendTest, DiscoveryOpensEachInterfaceInTurnAndKeepsTheOneWithTheCommandString) {
    Watch_FindPhone();

    ASSERT_EQ(libState.linkStatus, 1);
    EXPECT_NE(libState.deviceHandle, PLATFORM_NO_HANDLE);
    // The path must be the sysfs path of interface 10 (the device path followed by "/1-1:1.10"),
    // not of another interface or of the device.
    EXPECT_EQ(PublishedPath(), bus.interfaceSyspath(EmulatedPhone::kCommandInterface));
    // Interface 6 shares the string's first 14 characters; interface 8 has
    // another string. Both are claimed, read and given back.
    const std::vector<std::string> expected = {"claim 6", "release 6", "claim 8", "release 8", "claim 10"};
    // Claims and releases are recorded in order by the emulated bus. The sequence shows interfaces
    // tried in ascending number, each non-matching one released before the next claim, and 10
    // kept.
    EXPECT_EQ(bus.busEvents(), expected);
    EXPECT_EQ(bus.claimedInterfaces(), std::set<int>({EmulatedPhone::kCommandInterface}));
}

TEST_F(LinuxBackendTest, ClosingTheInterfaceGivesItBack) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);

    // Closing the device handle must give back the claim: the set of claims empties and the last
    // event is the release of 10.
    EXPECT_TRUE(Platform_CloseHandle(libState.deviceHandle));

    EXPECT_TRUE(bus.claimedInterfaces().empty());
    EXPECT_EQ(bus.busEvents().back(), "release 10");
}

// The command interface to present, whether discovery should connect, and the bus events expected
// on interface 10 alone.
struct HeldInterfaceCase {
    const char* name;
    EmulatedInterface commandInterface;
    bool found;
    std::vector<std::string> eventsOnCommandInterface;
    // Lets gtest print the case's name instead of a byte dump of the struct.
    friend void PrintTo(const HeldInterfaceCase& c, std::ostream* os) { *os << c.name; }
};

class HeldCommandInterface : public LinuxBackendTest, public ::testing::WithParamInterface<HeldInterfaceCase> {
protected:
    HeldCommandInterface()
        : LinuxBackendTest({{6, "Motorola Test Data", "", false}, GetParam().commandInterface}) {}
};

TEST_P(HeldCommandInterface, OpenDetachesAKernelDriverButNotAnotherProgram) {
    const HeldInterfaceCase& c = GetParam();
    Watch_FindPhone();

    EXPECT_EQ(libState.linkStatus, c.found ? 1 : 0);
    std::vector<std::string> onCommand;
    // Keeps events that end in "10"; with only interfaces 6 and 10 present, these are the events
    // about interface 10.
    for (auto& e : bus.busEvents())
        if (e.size() > 2 && e.compare(e.size() - 2, 2, "10") == 0) onCommand.push_back(e);
    EXPECT_EQ(onCommand, c.eventsOnCommandInterface);
    if (c.found) {
        // Closing hands the interface back to the driver it was taken from.
        Platform_CloseHandle(libState.deviceHandle);
        // The connect request rebinds the driver that the detach removed, and the bus records it
        // as "attach 10".
        EXPECT_EQ(bus.busEvents().back(), "attach 10");
    }
}

// KernelDriver: "usbtest" holds interface 10, so a bare claim would be refused; the expected
// detach-then-claim shows the backend unbinds it first. AnotherProgram: the claim is refused with
// EBUSY, there is no driver to detach, and the link stays down.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldCommandInterface,
    ::testing::Values(
        HeldInterfaceCase{"KernelDriver", {10, "Motorola Test Command", "usbtest", false}, true,
                          {"detach 10", "claim 10"}},
        HeldInterfaceCase{"AnotherProgram", {10, "Motorola Test Command", "", true}, false,
                          {"claim refused 10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- transactions -----------------------------------------------------------

TEST_F(LinuxBackendTest, TransactionGoesToTheInterfaceThatWasOpened) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    const uint8_t payload[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    uint8_t reply[CORVANE_MAX_REPLY_DATA] = {};
    uint32_t replyLength = 0;

    ASSERT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, sizeof payload, reply, &replyLength), 0);

    EXPECT_EQ(replyLength, sizeof payload);
    EXPECT_EQ(std::memcmp(reply, payload, sizeof payload), 0);
    // The phone must have seen exactly one command, the echo.
    ASSERT_EQ(bus.phone.commands().size(), 1u);
    EXPECT_EQ(bus.phone.commands()[0].code, PHONE_CMD_ECHO);
    // The core addresses interface 8; every request reached interface 10.
    const std::vector<int> targets = InterfaceRequestTargets(bus.vendorRequests());
    // A transaction takes at least three interface requests (send, poll, read).
    ASSERT_GE(targets.size(), 3u);  // send, poll, read
    // The emulated bus stalls any interface request that is not for interface 10, so the echo can
    // only have succeeded if each one was redirected there.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), EmulatedPhone::kCommandInterface),
              static_cast<long>(targets.size()));
}

TEST_F(LinuxBackendTest, ReplyLargerThanAPollAreaComesBackWhole) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    // 3000 bytes, more than one poll brings back, filled with a changing pattern so that a
    // misplaced chunk fails the byte comparison.
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    uint8_t reply[CORVANE_MAX_REPLY_DATA] = {};
    uint32_t replyLength = 0;

    ASSERT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload.data(), static_cast<uint32_t>(payload.size()), reply, &replyLength), 0);

    ASSERT_EQ(replyLength, payload.size());
    EXPECT_EQ(std::memcmp(reply, payload.data(), payload.size()), 0);
}

// Requests whose sizes do not fit: the driver never reads past the caller's
// input nor writes past its output.
struct BoundsCase {
    // completes is what GetOverlappedResult must return. count is checked only when it is true,
    // and vendorRequests counts what reached the emulated bus.
    const char* name;
    std::vector<uint8_t> input;
    uint32_t outputSize;
    bool completes;
    uint32_t count;          // completion count when it completes
    size_t vendorRequests;   // requests that reached the phone
    friend void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }
};

class RequestBounds : public LinuxBackendTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(RequestBounds, StayWithinTheCallersAreas) {
    const BoundsCase& c = GetParam();
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    // The output has 16 guard bytes of 0xEE after the size given to the driver; the loop at the
    // end checks that none of them changed.
    std::vector<uint8_t> output(c.outputSize + 16, 0xEE);
    PlatformOverlapped overlapped{};
    overlapped.event = Platform_CreateEvent();

    // The bytes-returned pointer is null, so the count is read from the overlapped result
    // afterwards.
    Platform_DeviceIoControl(libState.deviceHandle, IOCTL_P2K_CONTROL, c.input.data(),
                             static_cast<uint32_t>(c.input.size()), output.data(), c.outputSize, nullptr, &overlapped);
    // A request must signal its event within 2 s even when it fails.
    ASSERT_EQ(Platform_WaitForEvent(overlapped.event, 2000), PLATFORM_WAIT_SIGNALLED);
    uint32_t count = 0;
    EXPECT_EQ(Platform_GetOverlappedResult(libState.deviceHandle, &overlapped, &count), c.completes);
    Platform_CloseHandle(overlapped.event);

    if (c.completes) {
        EXPECT_EQ(count, c.count);
    }
    // Rejected requests must not reach the bus at all, so a size mismatch has to be caught before
    // anything is sent.
    EXPECT_EQ(bus.vendorRequests().size(), c.vendorRequests);
    for (size_t i = c.outputSize; i < output.size(); ++i) ASSERT_EQ(output[i], 0xEE) << "byte " << i;
}

// In the first case the 8-byte reply is cut to the 6 bytes of output, and one request goes out. In
// the second, the setup's length field (bytes 6–7 = 100) exceeds the 10 data bytes, so nothing is
// sent. In the third, the 4-byte input fails on its own, since the output is large.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestBounds,
    ::testing::Values(
        // A poll (8 reply bytes) into 4 + 2 bytes of output: cut at the output's end.
        BoundsCase{"ReplyLongerThanTheOutput", {0xC1, 0x00, 0, 0, 8, 0, 8, 0, 0}, 6, true, 6, 1},
        // A control-out whose setup counts 100 data bytes but whose input holds 10.
        BoundsCase{"DataStageLongerThanTheInput", {0x41, 0x02, 0, 0, 8, 0, 100, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                   5, false, 0, 0},
        // Not even a setup block.
        BoundsCase{"InputShorterThanASetupBlock", {0xC1, 0x00, 0, 0}, 4101, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- time-outs and cancel ---------------------------------------------------

TEST_F(LinuxBackendTest, RequestGivenUpIsDiscardedAndNeverWritesTheCallersMemory) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    const PlatformHandle device = libState.deviceHandle;
    // Every URB is held and never answered, so the request can end only by being cancelled.
    bus.setNeverAnswer(true);
    const uint8_t poll[9] = {0xC1, 0x00, 0, 0, 8, 0, 8, 0, 0};
    uint8_t output[64];
    std::memset(output, 0xAA, sizeof output);
    PlatformOverlapped overlapped{};
    overlapped.event = Platform_CreateEvent();

    Platform_DeviceIoControl(device, IOCTL_P2K_CONTROL, poll, sizeof poll, output, sizeof output, nullptr, &overlapped);
    EXPECT_EQ(Platform_WaitForEvent(overlapped.event, 100), PLATFORM_WAIT_TIMEOUT);
    // After the cancel, the bus must see exactly one discard, and then no held URB may remain.
    ASSERT_TRUE(Platform_CancelIo(device));

    EXPECT_TRUE(bus.waitFor([&] { return bus.discardedUrbs() == 1; }, 2000));
    // The cancelled request has gone through libusb; nothing of it lands.
    EXPECT_TRUE(bus.waitFor([&] { return bus.pendingUrbs() == 0; }, 2000));
    // Gives any late write 50 ms to land before the output's first byte and the result are
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t count = 0;
    EXPECT_FALSE(Platform_GetOverlappedResult(device, &overlapped, &count));
    EXPECT_EQ(output[0], 0xAA);
    Platform_CloseHandle(overlapped.event);

    // The interface serves the next request.
    bus.setNeverAnswer(false);
    // The interface must still answer once the bus answers again, so the cancel left it usable.
    const uint8_t payload[] = {1, 2, 3};
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t replyLength = 0;
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, sizeof payload, reply, &replyLength), 0);
}

TEST_F(LinuxBackendTest, StringRequestThatIsNeverAnsweredTimesOutAndIsCancelled) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    bus.setNeverAnswer(true);
    const auto start = Clock::now();

    // With nothing answered, the string read fails with -1.
    EXPECT_EQ(Usb_ReadInterfaceString(libState.deviceHandle, INTERFACE_STRING_SELECTOR, libState.stringArea), -1);

    const long elapsed = MsSince(start);
    // It should fail by time-out: no earlier than STRING_TIMEOUT_MS minus 50 ms of tolerance, and
    // within 2 s after it. The stuck URB is then discarded once.
    EXPECT_GE(elapsed, static_cast<long>(STRING_TIMEOUT_MS) - 50);
    EXPECT_LT(elapsed, static_cast<long>(STRING_TIMEOUT_MS) + 2000);
    EXPECT_TRUE(bus.waitFor([&] { return bus.discardedUrbs() == 1; }, 2000));
}

// --- the watcher: removal wait and pause gate --------------------------------

TEST_F(LinuxBackendTest, PhoneUnpluggedMidTransferFailsTheTransferAndEndsTheConnection) {
    // Starts the watcher, with each status it reports recorded; the first must be 1.
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForStatuses(1, 5000));
    ASSERT_EQ(Statuses()[0], 1);
    // Holds the next vendor control-out, so the transaction below stops in its send; the wait
    // after it confirms that exactly one URB is held.
    bus.holdNextControlOut();
    auto transaction = std::async(std::launch::async, [] {
        const uint8_t payload[] = {9, 9};
        uint8_t reply[CORVANE_MAX_REPLY_DATA];
        uint32_t replyLength = 0;
        return P2K_SendCMD(PHONE_CMD_ECHO, payload, sizeof payload, reply, &replyLength);
    });
    ASSERT_TRUE(bus.waitFor([&] { return bus.pendingUrbs() == 1; }, 2000));
    const auto start = Clock::now();

    // Unplugging fails the held URB with ENODEV and sends remove events.
    bus.unplug();

    ASSERT_EQ(transaction.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(transaction.get(), -1);
    // The failure must come from the removal, sooner than the control-out time-out, and the
    // watcher then reports 0 once.
    EXPECT_LT(MsSince(start), static_cast<long>(CONTROL_OUT_TIMEOUT_MS));
    ASSERT_TRUE(WaitForStatuses(2, 3000));
    EXPECT_EQ(Statuses(), std::vector<int32_t>({1, 0}));
}

TEST_F(LinuxBackendTest, PauseTakenDuringTheRemovalWaitHoldsAfterThePhoneHasGone) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForStatuses(1, 5000));

    // Pauses the watcher in its wait and sends the phone to modem mode: its
    // command interface goes away while the watcher is paused.
    Mode_SwitchToAT();
    ASSERT_TRUE(bus.waitFor([&] { return bus.phone.mode() == PhoneMode::Modem; }, 2000));
    // Waits 1.5 s so that a watcher that wrongly ran during the pause would have had time to
    // report.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Statuses(), std::vector<int32_t>({1, 0}));  // the 0 of Mode_SwitchToAT alone

    // Resuming, the watcher finds the phone gone and reports 0 again.
    Mode_SwitchToP2K(nullptr);
    ASSERT_TRUE(WaitForStatuses(3, 3000));
    EXPECT_EQ(Statuses(), std::vector<int32_t>({1, 0, 0}));
    const std::vector<VendorRequest> requests = bus.vendorRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().requestType, 0x40);  // the modem-mode request, to the device
    EXPECT_EQ(requests.back().index, 1);
}

// --- mode steering ----------------------------------------------------------

struct ModemPortCase {
    const char* name;
    const char* setComPort;  // null: the serial device map
    friend void PrintTo(const ModemPortCase& c, std::ostream* os) { *os << c.name; }
};

class ModemPort : public LinuxBackendTest, public ::testing::WithParamInterface<ModemPortCase> {};

TEST_P(ModemPort, ReceivesTheModeCommand) {
    // The phone starts in modem mode, so only the modem's port is there to receive the command.
    bus.phone.setMode(PhoneMode::Modem);
    if (GetParam().setComPort != nullptr) {
        SetCOMPort(GetParam().setComPort);
    } else {
        // Found through the serial device map, the port is named "COM0".
        ASSERT_EQ(Watch_LookupComPort(), 0);
        char name[COM_PORT_NAME_SIZE];
        ComPortName_Read(name);
        EXPECT_STREQ(name, "COM0");
    }

    ASSERT_EQ(Watch_SendModeCommand(), 0);

    // Eleven bytes is the length of "at+mode=8\r\n". The exclusive flag shows the last of the two
    // exclusive-mode requests the port received was the one taking it.
    EXPECT_EQ(bus.readModemPort(11, 2000), "at+mode=8\r\n");
    EXPECT_TRUE(bus.modemOpenedExclusively());
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemPort,
                         ::testing::Values(ModemPortCase{"SerialDeviceMap", nullptr},
                                           ModemPortCase{"PathGivenToSetCOMPort", "/dev/ttyACM0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxBackendTest, NoModemNoPort) {
    // With no modem present, the lookup fails with -1 and leaves the name empty.
    EXPECT_EQ(Watch_LookupComPort(), -1);
    char name[COM_PORT_NAME_SIZE];
    ComPortName_Read(name);
    EXPECT_EQ(name[0], '\0');
}

TEST_F(LinuxBackendTest, PhoneDiskReceivesTheVendorCommandAndNoOtherDiskDoes) {
    // A second disk, /dev/sda, served by the same handler but recorded under its own node, so any
    // command sent to it would show.
    bus.addOtherDisk();
    bus.phone.setMode(PhoneMode::MemoryCard);

    Watch_SwitchDisks();

    // Exactly one command with no data stage and a 25 s time-out reaches the phone's disk, and
    // none reaches the other disk.
    const std::vector<ScsiRequest> requests = bus.scsiRequests(EmulatedPhone::kDiskNode);
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<uint8_t> cdb = {0xD6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0};
    EXPECT_EQ(requests[0].cdb, cdb);
    EXPECT_EQ(requests[0].direction, SG_DXFER_NONE);
    EXPECT_EQ(requests[0].dataLength, 0u);
    EXPECT_EQ(requests[0].timeoutMs, 25000u);
    EXPECT_TRUE(bus.scsiRequests("/dev/sda").empty());
    // The phone answers by coming back in command mode, where discovery (run
    // again, as the watcher's cycles do) finds it.
    EXPECT_TRUE(bus.waitFor([&] {
        // Discovery is repeated inside the wait until it finds the phone back in command mode or 3
        // s pass.
        Watch_FindPhone();
        return libState.linkStatus == 1;
    }, 3000));
}

// --- files and seems over the emulated bus -----------------------------------

TEST_F(LinuxBackendTest, FileWrittenIsReadBackIdentical) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    std::vector<uint8_t> content(3000);
    // 3000 bytes of a changing pattern, written and then read back under the same path.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);

    ASSERT_EQ(File_Create("/a/mobile/linux.bin", 0), 0);
    ASSERT_EQ(File_Write(content.data(), static_cast<uint32_t>(content.size())), 0);
    ASSERT_EQ(File_Close(), 0);
    std::vector<uint8_t> back(content.size());
    ASSERT_EQ(File_Create("/a/mobile/linux.bin", 0), 0);
    ASSERT_EQ(File_Read(back.data(), static_cast<uint32_t>(back.size())), 0);
    ASSERT_EQ(File_Close(), 0);

    EXPECT_EQ(back, content);
    // Checked both through the library and in the emulated phone's own storage.
    EXPECT_EQ(bus.phone.storage()->fileContent("/a/mobile/linux.bin"), content);
}

TEST_F(LinuxBackendTest, SeemWrittenIsReadBackIdentical) {
    Watch_FindPhone();
    ASSERT_EQ(libState.linkStatus, 1);
    std::vector<uint8_t> record(300);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(255 - i);

    ASSERT_EQ(Seem_Write(0x0105, 1, 0, static_cast<uint32_t>(record.size()), record.data()), 0);
    std::vector<uint8_t> back(record.size());
    // With 0 as its fourth argument, Seem_Read is expected to return the whole record's length,
    // here 300.
    ASSERT_EQ(Seem_Read(0x0105, 1, 0, 0, back.data()), static_cast<int32_t>(record.size()));

    EXPECT_EQ(back, record);
    EXPECT_EQ(bus.phone.storage()->seem(0x0105, 1), record);
}
