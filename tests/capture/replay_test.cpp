// Replaying captures: the committed session against a fresh library, a capture
// edited to diverge, and a recorded fault that must come back in the replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "capture/capture_session.h"
#include "capture/capture_test_support.h"
#include "capture_reader/usb_capture.h"
#include "link/capture_writer.h"
#include "phone/pc_phone_host.h"
#include "phone/replay/replay_phone.h"
#include "support/link_fixture.h"

namespace {

// A capture that fails to read is reported with EXPECT, so the test goes on and fails later on
// whatever exchanges were found in the records read.
std::vector<capture::P2kExchange> ExchangesOf(const std::string& path) {
    std::vector<capture::UsbRecord> records;
    std::string error;
    EXPECT_TRUE(capture::ReadUsbCapture(path, records, error)) << error;
    return capture::FindP2kExchanges(records);
}

// A missing file gives no lines, which the session test asserts against.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A virtual PC whose command interface leads to a phone answering from a capture.
class ReplayTest : public ::testing::Test {
protected:
    // Each test starts from a reset library state, and TearDown resets it again once the PC is
    // gone.
    void SetUp() override { LibraryState_ResetForTests(); }
    // The replaying phone answers as the capture did; the PC still judges
    // every platform call the library made.
    void TearDown() override {
        // pc is null when the test never called PlugIn, and then there is nothing to judge.
        if (pc) ExpectKeptToTheProtocol(*pc, nullptr);
        pc.reset();
        LibraryState_ResetForTests();
    }

    // Builds the replay phone from the exchanges and registers every interface of the default
    // layout with a fresh virtual PC. It attaches the phone only to those marked as command
    // interfaces, then opens that path as the library's device handle in libState, so call it
    // after SetUp's reset.
    void PlugIn(std::vector<capture::P2kExchange> exchanges) {
        phone = std::make_unique<ReplayPhone>(std::move(exchanges));
        pc = std::make_unique<vpc::VirtualPc>();
        const PhoneLayout layout = PhoneLayout::Default();
        std::string commandPath;
        for (const auto& interface : layout.commandModeInterfaces) {
            pc->addPhoneInterface(interface.devicePath, interface.interfaceString,
                                  interface.commandInterface ? phone.get() : nullptr);
            // If the layout has several command interfaces, the last one listed is opened.
            if (interface.commandInterface) commandPath = interface.devicePath;
        }
        libState.deviceHandle = Platform_CreateFile(commandPath.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                    PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                    PLATFORM_OPEN_EXISTING, 0, 0);
        ASSERT_NE(static_cast<PlatformHandle>(libState.deviceHandle), PLATFORM_NO_HANDLE);
    }

    std::unique_ptr<ReplayPhone> phone;
    std::unique_ptr<vpc::VirtualPc> pc;
};

TEST_F(ReplayTest, TheRecordedSessionGivesTheSameResultsAgain) {
    const std::vector<capture::P2kExchange> exchanges = ExchangesOf(CommittedCapture("session.pcapng"));
    // Search and listing 2, the file written (create, three chunks, close) and
    // read back (create, seek, two chunks, close) 10, seems 2, volume 3, the end 3.
    ASSERT_EQ(exchanges.size(), 20u);
    PlugIn(exchanges);
    const std::vector<std::string> expected = Lines(CommittedCapture("session.results"));
    ASSERT_FALSE(expected.empty());

    // The whole list must match, line by line and in order.
    EXPECT_EQ(RunCaptureSession(), expected);
    EXPECT_FALSE(phone->diverged()) << phone->divergence();
    // Every recorded exchange was consumed, with none left over.
    EXPECT_EQ(phone->commandsMatched(), exchanges.size());
}

TEST_F(ReplayTest, AnEditedCaptureIsReportedAtTheCommandThatDiffers) {
    // The edit changed the data of the session's one seem write.
    const std::vector<capture::P2kExchange> original = ExchangesOf(CommittedCapture("session.pcapng"));
    // seemWrite is the 1-based position of the first 0x002F command, so 0 means none was found.
    size_t seemWrite = 0;
    for (size_t i = 0; i < original.size() && seemWrite == 0; ++i)
        if (original[i].command == 0x002F) seemWrite = i + 1;
    ASSERT_NE(seemWrite, 0u);
    PlugIn(ExchangesOf(CommittedCapture("session-diverged.pcapng")));

    const std::vector<std::string> results = RunCaptureSession();

    ASSERT_TRUE(phone->diverged());
    // divergedAt counts from 1, like seemWrite.
    EXPECT_EQ(phone->divergedAt(), seemWrite);
    // Every command before the edited one still matched.
    EXPECT_EQ(phone->commandsMatched(), seemWrite - 1);
    const std::string text = phone->divergence();
    EXPECT_NE(text.find("command " + std::to_string(seemWrite) + " (frame " +
                        std::to_string(original[seemWrite - 1].frame) + " of the capture) differs"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("capture: seem write 0143_0001 offset 0 length 4: de ad be ee"), std::string::npos) << text;
    EXPECT_NE(text.find("library: seem write 0143_0001 offset 0 length 4: de ad be ef"), std::string::npos) << text;
    // The library was refused from there on: the seem write failed.
    const auto failedWrite = std::find(results.begin(), results.end(), "Seem_Write = -1");
    // After the divergence the replay phone refuses the library, so the seem write's line reads
    // -1.
    EXPECT_NE(failedWrite, results.end());
}

TEST_F(ReplayTest, ACommandTheCaptureDoesNotHaveIsADivergence) {
    // With no exchanges recorded, the very first command diverges and P2K_SendCMD returns -1.
    PlugIn({});
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    // 0x0022 with no payload is the command that the divergence text quotes as "command 0x022, no
    // payload".
    EXPECT_EQ(P2K_SendCMD(0x0022, nullptr, 0, reply, &length), -1);
    EXPECT_EQ(phone->divergedAt(), 1u);
    EXPECT_NE(phone->divergence().find("the capture ends after 0 commands\n  library: command 0x022, no payload"),
              std::string::npos)
        << phone->divergence();
}

// Recorded with the library's capture on: two echo commands, the second
// answered with the sequence number of another command.
std::string RecordSpoiledSequence() {
    const std::string file = FreshCapturePath("spoiled");
    setenv(CAPTURE_VARIABLE, file.c_str(), 1);
    LibraryState_ResetForTests();
    {
        // The rig lives in this block, so it is gone before the capture variable is cleared and
        // the library state reset.
        PhoneRig rig;
        const std::string path = rig.host.commandInterfacePath();
        libState.deviceHandle = Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                    PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                    PLATFORM_OPEN_EXISTING, 0, 0);
        uint8_t reply[CORVANE_MAX_REPLY_DATA];
        uint32_t length = 0;
        const uint8_t payload[] = {1, 2};
        EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 2, reply, &length), 0);
        // Only the second echo's reply carries the foreign sequence 0x0123, so the library returns
        // 1 for it.
        rig.phone.faultNextReplies(ReplyFault{.sequence = 0x0123});
        EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 2, reply, &length), 1);
    }
    unsetenv(CAPTURE_VARIABLE);
    LibraryState_ResetForTests();
    return file;
}

TEST_F(ReplayTest, RepliesKeepTheirSequenceRelationWhateverTheLibraryCounts) {
    const std::string file = RecordSpoiledSequence();
    const std::vector<capture::P2kExchange> exchanges = ExchangesOf(file);
    ASSERT_EQ(exchanges.size(), 2u);
    // The library does not start from 1 this time.
    libState.sequenceCounter = 700;
    // PlugIn leaves the counter set just above untouched, so the library numbers from 700 while
    // the capture was recorded from a fresh state. The replay must still answer the first echo
    // normally and mismatch the second.
    PlugIn(exchanges);
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    const uint8_t payload[] = {1, 2};
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 2, reply, &length), 0);
    // A length of 2 matches the two-byte payload sent.
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 2, reply, &length), 1) << "the reply answers another command";
    EXPECT_FALSE(phone->diverged()) << phone->divergence();
    EXPECT_EQ(phone->commandsMatched(), 2u);
}

TEST_F(ReplayTest, RecordedPollsAreAnsweredInTheirOrder) {
    // A phone slow to answer: the library polled several times before the reply waited.
    const std::string file = FreshCapturePath("slow");
    setenv(CAPTURE_VARIABLE, file.c_str(), 1);
    {
        PhoneRig rig;
        // The added latency keeps the reply from being ready at once, so the library polls more
        // than once before reading.
        rig.phone.setLatency(5);
        const std::string path = rig.host.commandInterfacePath();
        libState.deviceHandle = Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                    PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                    PLATFORM_OPEN_EXISTING, 0, 0);
        uint8_t reply[CORVANE_MAX_REPLY_DATA];
        uint32_t length = 0;
        ASSERT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, nullptr, 0, reply, &length), 0);
    }
    unsetenv(CAPTURE_VARIABLE);
    LibraryState_ResetForTests();
    const std::vector<capture::P2kExchange> exchanges = ExchangesOf(file);
    ASSERT_EQ(exchanges.size(), 1u);
    // The recorded exchange keeps each poll, and the replay must answer the same number of them.
    const size_t recordedPolls = exchanges[0].polls.size();
    ASSERT_GE(recordedPolls, 3u);
    EXPECT_EQ(exchanges[0].polls.front().data.at(1), 0) << "the first poll found no reply waiting";

    PlugIn(exchanges);
    // Clears the calls made while opening the device, so only those of the replayed command are
    // counted.
    pc->clearCalls();
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, nullptr, 0, reply, &length), 0);
    // The send, as many polls as recorded, the read.
    EXPECT_EQ(pc->calls("DeviceIoControl").size(), 1 + recordedPolls + 1);
}

TEST(ReplayReport, TellsProgressAndTheDivergence) {
    // An empty replay phone: nothing has been replayed and nothing has diverged yet.
    ReplayPhone phone({});
    EXPECT_EQ(ReplayReport(phone), "replayed 0 of 0 commands\n");
    const uint8_t packet[8] = {0, 1, 0, 0x22, 0, 0, 0, 0};
    // Bytes 2 and 3 of this packet carry command 0x22, as the report's text shows; an empty
    // capture refuses it and controlOut returns false.
    EXPECT_FALSE(phone.controlOut({0x41, 0x02, 0, 8, 8}, packet, sizeof packet));
    EXPECT_EQ(ReplayReport(phone),
              "replayed 0 of 0 commands\n"
              "diverged at command 1: the capture ends after 0 commands\n"
              "  library: command 0x022, no payload\n");
}

}  // namespace
