// The library's capture file (CORVANE_CAPTURE): every driver request as a
// usbmon submission and completion, checked against what the virtual PC saw
// the library hand its driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "capture/capture_test_support.h"
#include "capture_reader/usb_capture.h"
#include "link/capture_writer.h"
#include "link/usb_requests.h"
#include "phone/virtual_phone.h"
#include "platform/virtual/debug_messages.h"
#include "support/link_fixture.h"

namespace {

using capture::UsbRecord;
using vpc::DriverAction;

// The virtual wall clock starts at this many seconds. A stamp is this times 1000 plus the PC's
// milliseconds, all times 1000 for microseconds.
constexpr uint32_t VIRTUAL_EPOCH_S = 1767225600;

// This fixture gives each test a phone that is already open and a capture variable naming a fresh
// file. CaptureEndTest derives from it.
class CaptureFileTest : public LinkTest {
protected:
    // The fresh path is named in the environment before OpenPhone runs.
    void SetUp() override {
        LinkTest::SetUp();
        file = FreshCapturePath("capture");
        setenv(CAPTURE_VARIABLE, file.c_str(), 1);
        OpenPhone();
    }
    void TearDown() override {
        // The variable is unset before the base tear-down so that it does not reach the next test
        // in the same process.
        unsetenv(CAPTURE_VARIABLE);
        LinkTest::TearDown();
    }

    // Each call reads the whole file, so it sees everything written so far. EXPECT rather than
    // ASSERT lets a failed read report its error and still return.
    std::vector<UsbRecord> Records() {
        std::vector<UsbRecord> records;
        std::string error;
        EXPECT_TRUE(capture::ReadUsbCapture(file, records, error)) << error;
        return records;
    }

    std::string file;
};

// Sends one echo command with room for the largest reply. If the reply is wanted, it gets the
// first length bytes. The result is P2K_SendCMD's, which the tests expect to be 0 on success and
// -1 on failure.
int32_t Echo(const std::vector<uint8_t>& payload, std::vector<uint8_t>* reply = nullptr) {
    uint8_t data[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    const int32_t result =
        P2K_SendCMD(PHONE_CMD_ECHO, payload.data(), static_cast<uint32_t>(payload.size()), data, &length);
    if (reply != nullptr) reply->assign(data, data + length);
    return result;
}

// Records come in pairs, a submission and then a completion, in the order of the driver requests.
// Request i is therefore records 2i and 2i+1.
TEST_F(CaptureFileTest, EveryRequestIsASubmissionAndACompletionOfWhatTheDriverGot) {
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    std::vector<uint8_t> echoed;
    ASSERT_EQ(Echo(payload, &echoed), 0);
    const std::vector<vpc::CallRecord> requests = DriverRequests();
    const std::vector<UsbRecord> records = Records();

    ASSERT_EQ(records.size(), 2 * requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const UsbRecord& submission = records[2 * i];
        const UsbRecord& completion = records[2 * i + 1];
        const std::vector<uint8_t>& input = requests[i].data;
        ASSERT_GE(input.size(), 8u);
        // Bit 7 of the setup's first byte is the USB direction, device to host when set. Bytes 6
        // and 7 are wLength, low byte first.
        const bool in = (input[0] & 0x80) != 0;
        const uint16_t wLength = static_cast<uint16_t>(input[6] | input[7] << 8);

        EXPECT_EQ(submission.event, 'S');
        EXPECT_EQ(completion.event, 'C');
        EXPECT_EQ(submission.requestId, completion.requestId);
        // Consecutive requests get distinct ids. The first id is compared with 0, so it must be
        // non-zero.
        EXPECT_NE(submission.requestId, i == 0 ? 0 : records[2 * i - 2].requestId);
        EXPECT_EQ(submission.transferType, 2);
        EXPECT_EQ(submission.in, in);
        EXPECT_EQ(completion.in, in);
        EXPECT_TRUE(submission.hasSetup);
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + 8, submission.setup.begin()));
        // The submission is recorded as in progress, and the completion is recorded with status 0.
        EXPECT_EQ(submission.status, CAPTURE_IN_PROGRESS);
        EXPECT_EQ(completion.status, 0);
        EXPECT_EQ(submission.length, wLength);
        if (in) {
            // An IN submission carries no data; the bytes read come with its completion.
            EXPECT_TRUE(submission.data.empty());
        } else {
            // The data stage: wLength bytes after the setup block, not the
            // further bytes the library hands the driver.
            ASSERT_EQ(input.size(), 8u + wLength + 2u);
            EXPECT_EQ(submission.data, std::vector<uint8_t>(input.begin() + 8, input.begin() + 8 + wLength));
            EXPECT_TRUE(completion.data.empty());
            EXPECT_EQ(completion.length, wLength);
        }
    }
    // The command's payload follows its head; the last read brings the echo.
    EXPECT_EQ(std::vector<uint8_t>(records[0].data.begin() + 8, records[0].data.end()), payload);
    // The last record is the completion of the last read. It holds 14 bytes, the first of them 1,
    // ahead of the echoed bytes, and its length equals its data size. With the 5-byte payload that
    // is 19.
    const UsbRecord& reply = records.back();
    ASSERT_EQ(reply.data.size(), 14 + payload.size());
    EXPECT_EQ(reply.data[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(reply.data.begin() + 14, reply.data.end()), echoed);
    EXPECT_EQ(reply.length, reply.data.size());
}

TEST_F(CaptureFileTest, TimeStampsAreThoseOfThePcsClock) {
    ASSERT_EQ(Echo({7}), 0);
    const std::vector<UsbRecord> records = Records();
    // At least three requests, so the indices size-3 to size-1 exist. Size-3 is the poll's
    // completion and size-2 is the read's submission.
    ASSERT_GE(records.size(), 6u);
    for (size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].timeUs, records[i - 1].timeUs);
    // Virtual time: the clock's epoch plus the PC's milliseconds.
    const uint64_t last = records.back().timeUs;
    // With the PC at 250 ms, for example, the last stamp must be (1767225600 × 1000 + 250) × 1000
    // microseconds.
    EXPECT_EQ(last, (uint64_t{VIRTUAL_EPOCH_S} * 1000 + pc().nowMs()) * 1000);
    // The read follows the accepted poll by the transaction's 1 ms pause.
    EXPECT_GE(records[records.size() - 2].timeUs - records[records.size() - 3].timeUs, 1000u);
}

// One way for the driver's control request to end, and the capture status its completion must
// carry.
struct EndCase {
    const char* name;
    DriverAction action;
    int32_t status;
};

class CaptureEndTest : public CaptureFileTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CaptureEndTest, AnUnsuccessfulEndIsRecordedWithItsStatus) {
    // The queued action decides how the control request ends, and the echo must then fail with -1.
    pc().queueDriverAction(IOCTL_P2K_CONTROL, GetParam().action);
    EXPECT_EQ(Echo({1}), -1);
    const std::vector<UsbRecord> records = Records();
    ASSERT_EQ(records.size(), 2u) << "a failed send ends the transaction";
    // Neither a timed-out nor a failed completion records any data.
    EXPECT_EQ(records[1].event, 'C');
    EXPECT_EQ(records[1].status, GetParam().status);
    EXPECT_TRUE(records[1].data.empty());
}

// The instances are named TimedOut and Failed, after each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Ends, CaptureEndTest,
    ::testing::Values(EndCase{"TimedOut", {.kind = DriverAction::NeverComplete}, CAPTURE_TIMED_OUT},
                      EndCase{"Failed", {.kind = DriverAction::Fail}, CAPTURE_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFileTest, TheInterfaceStringIsAStringDescriptorRequest) {
    uint8_t buffer[STRING_OUTPUT_SIZE];
    ASSERT_EQ(Usb_ReadInterfaceString(libState.deviceHandle, 0x0102, buffer), 0);
    const std::vector<UsbRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    const std::array<uint8_t, 8> getStringDescriptor = {0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00};
    EXPECT_EQ(records[0].setup, getStringDescriptor);
    const std::u16string expected = u"Motorola Test Command";
    // The descriptor is a length byte of 2 plus 2 per character, then type 3, then each UTF-16
    // unit low byte first. The 21 characters here give a length of 44.
    std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * expected.size()), 0x03};
    // The high byte is 0 only because every character here is below 256.
    for (char16_t unit : expected) descriptor.insert(descriptor.end(), {static_cast<uint8_t>(unit), 0});
    EXPECT_EQ(records[1].data, descriptor);
}

// The file is opened again after the reset. The first section must survive, and a second one must
// follow it.
TEST_F(CaptureFileTest, AFileThatHoldsCapturesGetsASectionOfItsOwn) {
    ASSERT_EQ(Echo({1}), 0);
    const size_t first = Records().size();
    // A second process: the library's state from load again.
    LibraryState_ResetForTests();
    OpenPhone();
    ASSERT_EQ(Echo({2}), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file starts with a section header block, and another one appears after its first 4
    // bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));
    EXPECT_NE(bytes.find(std::string("\x0A\x0D\x0D\x0A", 4), 4), std::string::npos) << "a second section header";
    // The same echo writes the same number of records into each section, so the two sections
    // together hold twice the first count.
    EXPECT_EQ(Records().size(), 2 * first);
}

// There is no fixture here: only a rig and the variable, with no device handle. Even this request
// must write the headers.
TEST(CaptureFile, ASectionNamesTheUsbmonLinkType) {
    LibraryState_ResetForTests();
    PhoneRig rig;
    const std::string file = FreshCapturePath("link-type");
    setenv(CAPTURE_VARIABLE, file.c_str(), 1);
    uint8_t buffer[STRING_OUTPUT_SIZE];
    Usb_ReadInterfaceString(PLATFORM_NO_HANDLE, 0x0102, buffer);
    unsetenv(CAPTURE_VARIABLE);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The section header is 28 bytes, so the interface description starts at byte 28 and its 20
    // bytes end at byte 48.
    ASSERT_GE(bytes.size(), 48u);
    // Section header: block type, length 28, byte-order magic, version 1.0.
    EXPECT_EQ(bytes.substr(0, 16), std::string("\x0A\x0D\x0D\x0A\x1C\0\0\0\x4D\x3C\x2B\x1A\x01\0\0\0", 16));
    // Interface description: block type 1, length 20, link type 220.
    EXPECT_EQ(bytes.substr(28, 12), std::string("\x01\0\0\0\x14\0\0\0\xDC\0\0\0", 12));
    // The platform calls made must keep to the rig's protocol, and the reset leaves a fresh
    // library for the next test.
    ExpectKeptToTheProtocol(rig.pc, &rig.phone);
    LibraryState_ResetForTests();
}

// Three echoes on a fresh phone while CORVANE_CAPTURE names `path`, which the
// library cannot capture to: the lines it told meanwhile. Every echo still
// succeeds, the capture stays off and the platform calls keep to the protocol.
std::vector<std::string> ToldWhileEchoingWithCaptureTo(const std::string& path) {
    // Each call starts from a reset library and a new rig. The device handle is opened directly
    // with Platform_CreateFile on the rig's command interface.
    LibraryState_ResetForTests();
    PhoneRig rig;
    setenv(CAPTURE_VARIABLE, path.c_str(), 1);
    const std::string interfacePath = rig.host.commandInterfacePath();
    libState.deviceHandle = Platform_CreateFile(interfacePath.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                PLATFORM_OPEN_EXISTING, 0, 0);
    // Lines told before the echoes are erased below, so only the lines told during the echoes are
    // returned.
    const size_t before = vpc::DebugMessages().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Echo({static_cast<uint8_t>(i)}), 0);
    unsetenv(CAPTURE_VARIABLE);

    std::vector<std::string> told = vpc::DebugMessages();
    told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(before));
    // After the failed open the capture must be off, and callers check that one line was told over
    // all three echoes.
    EXPECT_EQ(libState.capture.mode, CAPTURE_OFF);
    ExpectKeptToTheProtocol(rig.pc, &rig.phone);
    LibraryState_ResetForTests();
    return told;
}

TEST(CaptureFile, ABadPathIsToldOnceAndTheLibraryGoesOnWithoutCapturing) {
    // The file lies two folders below a fresh path. The message must name the path, and no file
    // may appear there.
    const std::string path = FreshCapturePath("no-such-folder") + "/sub/capture.pcapng";
    const std::vector<std::string> told = ToldWhileEchoingWithCaptureTo(path);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(path), std::string::npos) << told[0];
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CaptureFile, APathTooLongForTheLibraryIsToldOnceNotIgnored) {
    // The last path part alone is CAPTURE_PATH_SIZE characters, so the whole path is longer than
    // that. The message must say so rather than be silent.
    const std::string path = FreshCapturePath("long") + "/" + std::string(CAPTURE_PATH_SIZE, 'x');
    const std::vector<std::string> told = ToldWhileEchoingWithCaptureTo(path);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("too long"), std::string::npos) << told[0];
}

// With no variable set, even a request must leave the capture off, with no file handle and no new
// debug line.
TEST(CaptureFile, WithoutTheVariableNothingIsOpenedOrTold) {
    LibraryState_ResetForTests();
    unsetenv(CAPTURE_VARIABLE);
    PhoneRig rig;
    const size_t before = vpc::DebugMessages().size();
    uint8_t buffer[STRING_OUTPUT_SIZE];
    Usb_ReadInterfaceString(PLATFORM_NO_HANDLE, 0x0102, buffer);
    EXPECT_EQ(libState.capture.mode, CAPTURE_OFF);
    EXPECT_EQ(libState.capture.file, PLATFORM_NO_HANDLE);
    EXPECT_EQ(vpc::DebugMessages().size(), before);
    ExpectKeptToTheProtocol(rig.pc, &rig.phone);
    LibraryState_ResetForTests();
}

}  // namespace
