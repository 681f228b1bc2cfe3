// The virtual phone's control file: each command's effect and answer, and the
// reading of the file (only lines appended after it was opened, each once, a
// line only when whole).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "api/Corvane.h"
#include "phone/phone_control.h"
#include "support/link_fixture.h"

namespace {

// Gives each test its own temporary folder holding the control file, with its answers logged next
// to it in path + ".log".
class PhoneControlTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // The random seed and the test name keep the folders of different tests and runs apart.
        folder = std::filesystem::temp_directory_path() /
                 ("corvane-control-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left behind by an earlier run with the same seed is cleared first.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        path = (folder / "control").string();
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        LinkTest::TearDown();
    }

    void Append(const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next poll.
        std::ofstream(path, std::ios::app | std::ios::binary) << text;
    }
    // A log that does not exist yet reads as an empty string.
    std::string Log() {
        std::ifstream in(path + ".log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::filesystem::path folder;
    std::string path;
};

TEST_F(PhoneControlTest, UnplugAndPlugChangeTheBus) {
    const std::string commandInterface = rig->host.commandInterfacePath();
    ASSERT_TRUE(rig->pc.hasInterface(commandInterface));
    EXPECT_EQ(PhoneControl_Run(*rig, "unplug"), "ok");
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Off);
    EXPECT_FALSE(rig->pc.hasInterface(commandInterface));
    // Spaces around the command are ignored.
    EXPECT_EQ(PhoneControl_Run(*rig, "  plug  "), "ok");
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Command);
    EXPECT_TRUE(rig->pc.hasInterface(commandInterface));
}

TEST_F(PhoneControlTest, AnswersAndRefusals) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // The cases run in order on one rig, so "commands" answers 0 and file-counts answers all
    // zeros, since no command has reached the phone yet.
    const Case cases[] = {
        {"commands", "ok 0"},
        {"latency 250", "ok"},
        {"latency", "error: latency takes one number of milliseconds"},
        {"latency 10001", "error: latency takes a number of milliseconds from 0 to 10000"},
        {"latency 5x", "error: latency takes a number of milliseconds from 0 to 10000"},
        {"unplug now", "error: unplug takes no arguments"},
        {"plug 2", "error: plug takes no arguments"},
        {"", "error: empty line"},
        {"explode", "error: unknown command 'explode' (try help)"},
        {"flip-seem-write 1001", "error: flip-seem-write takes a count from 0 to 1000"},
        {"flip-seem-write 1 2", "error: flip-seem-write takes at most one count"},
        {"flip-file-write 1001", "error: flip-file-write takes a count from 0 to 1000"},
        {"flip-file-write x", "error: flip-file-write takes a count from 0 to 1000"},
        {"flip-file-write 1 2", "error: flip-file-write takes at most one count"},
        {"file-counts", "ok reads 0 bytes 0 searches 0 writes 0"},
        {"file-counts now", "error: file-counts takes no arguments"},
        {"help", "ok unplug plug latency commands flip-seem-write flip-file-write file-counts help"},
    };
    // The line is streamed with each failure so that a failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(PhoneControl_Run(*rig, c.line), c.answer) << c.line;
    // None of the refused lines changed the phone.
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Command);
}

TEST_F(PhoneControlTest, CountsTheCommandsReceived) {
    OpenPhone();
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    // Two echo commands make the phone count 2.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, "x", 1, reply, &length), 0);
    EXPECT_EQ(PhoneControl_Run(*rig, "commands"), "ok 2");
}

TEST_F(PhoneControlTest, FlipSeemWriteSpoilsTheNextWritesFirstByteAndStillAnswersSuccess) {
    OpenPhone();
    const uint8_t data[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(PhoneControl_Run(*rig, "flip-seem-write 2"), "ok");
    // The next two writes have their first data byte XORed with 0xFF: 0x10 becomes 0xEF.
    ASSERT_EQ(Seem_Write(0x40, 1, 0, 3, data), 0);
    ASSERT_EQ(Seem_Write(0x40, 2, 1, 3, data), 0);
    ASSERT_EQ(Seem_Write(0x40, 3, 0, 3, data), 0);
    EXPECT_EQ(rig->phone.storage()->seem(0x40, 1), (std::vector<uint8_t>{0xEF, 0x20, 0x30}));
    // Record 2 was written at offset 1, so it starts with a 0x00 byte ahead of the spoiled 0xEF.
    EXPECT_EQ(rig->phone.storage()->seem(0x40, 2), (std::vector<uint8_t>{0x00, 0xEF, 0x20, 0x30}));
    EXPECT_EQ(rig->phone.storage()->seem(0x40, 3), (std::vector<uint8_t>{0x10, 0x20, 0x30})) << "only the next two";

    // A bare flip-seem-write is accepted as well; only the explicit 0 is shown to end spoiling.
    EXPECT_EQ(PhoneControl_Run(*rig, "flip-seem-write"), "ok");
    EXPECT_EQ(PhoneControl_Run(*rig, "flip-seem-write 0"), "ok");
    ASSERT_EQ(Seem_Write(0x40, 4, 0, 3, data), 0);
    EXPECT_EQ(rig->phone.storage()->seem(0x40, 4), (std::vector<uint8_t>{0x10, 0x20, 0x30})) << "0 ends it";
}

TEST_F(PhoneControlTest, FlipFileWriteSpoilsTheNextChunksFirstByteAndFileCountsCountsTheCalls) {
    OpenPhone();
    std::vector<uint8_t> data(2500);
    // Byte i holds (i*7+1) mod 256, so two chunks never start with the same byte by chance.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(PhoneControl_Run(*rig, "flip-file-write 2"), "ok");
    ASSERT_EQ(File_Create("/a/spoiled.bin", 0), 0);
    ASSERT_EQ(File_Write(data.data(), static_cast<uint32_t>(data.size())), 0) << "the phone answers success";
    ASSERT_EQ(File_Close(), 0);
    // The library writes in 1024-byte chunks: the first two are spoiled, each
    // in its first byte; the third is stored as sent.
    std::vector<uint8_t> expected = data;
    // 2500 bytes go out as chunks of 1024, 1024 and 452; only the first bytes of the first two
    // chunks, at 0 and 1024, are flipped.
    expected[0] ^= 0xFF;
    expected[1024] ^= 0xFF;
    EXPECT_EQ(rig->phone.storage()->fileContent("/a/spoiled.bin"), expected);

    EXPECT_EQ(PhoneControl_Run(*rig, "flip-file-write"), "ok");
    EXPECT_EQ(PhoneControl_Run(*rig, "flip-file-write 0"), "ok");
    ASSERT_EQ(File_Create("/a/whole.bin", 0), 0);
    ASSERT_EQ(File_Write(data.data(), static_cast<uint32_t>(data.size())), 0);
    ASSERT_EQ(File_SetPointer(0, 0), 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(File_Read(back.data(), static_cast<uint32_t>(back.size())), 0);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(back, data) << "0 ends it";
    // Each of the library's chunks is one write or read; a search, one.
    EXPECT_GE(File_CountEx("/a/*"), 2);
    // Two files of three chunks each make 6 writes; reading 2500 bytes back takes 3 reads;
    // File_CountEx is the single search.
    EXPECT_EQ(PhoneControl_Run(*rig, "file-counts"), "ok reads 3 bytes 2500 searches 1 writes 6");
}

TEST_F(PhoneControlTest, FileRunsOnlyWholeLinesAppendedAfterItWasOpened) {
    // This line is present before the file is opened, so it must never run.
    Append("unplug\n");  // an earlier run's line
    PhoneControlFile control(path);
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Command);
    EXPECT_EQ(Log(), "");

    // "pl" is no whole line yet, so only the unplug runs and the partial text is held back.
    Append("unplug\npl");
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Off);
    // 7 bytes from the earlier run plus "unplug\n" make 14.
    EXPECT_EQ(Log(), "14 unplug: ok\n") << "each answer is keyed by the file's size just past its line";

    // "ug\r\n" completes "plug", whose carriage return is dropped: 14 + 6 = 20, then "bogus\n"
    // brings the size to 26.
    Append("ug\r\nbogus\n");
    control.poll(*rig);
    control.poll(*rig);  // nothing new: nothing run twice
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Command);
    EXPECT_EQ(Log(), "14 unplug: ok\n20 plug: ok\n26 bogus: error: unknown command 'bogus' (try help)\n");
}

TEST_F(PhoneControlTest, ALineHalfWrittenWhenTheFileWasOpenedIsNeverRun) {
    // 13 bytes are present at opening, ending inside the half-written line "unpl".
    Append("commands\nunpl");
    PhoneControlFile control(path);
    // Completing the line begun before opening must not run it.
    Append("ug\n");
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Command);
    EXPECT_EQ(Log(), "");
    Append("unplug\n");
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Off);
    // 16 bytes after "ug\n", plus "unplug\n", make 23.
    EXPECT_EQ(Log(), "23 unplug: ok\n");
}

TEST_F(PhoneControlTest, FileThatShrinksIsReadFromItsStart) {
    Append("commands\ncommands\n");
    PhoneControlFile control(path);
    // The file is cut from 18 bytes down to 7, below the size seen when it was opened, so it is
    // read again from its start.
    std::ofstream(path, std::ios::trunc | std::ios::binary) << "unplug\n";
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Off);
    EXPECT_EQ(Log(), "7 unplug: ok\n");
}

TEST_F(PhoneControlTest, ALineTooLongForACommandIsAnsweredAndNotHeldWhole) {
    PhoneControlFile control(path);
    // 200000 bytes plus the newline make 200001; "unplug\n" brings the size to 200008.
    Append(std::string(200000, 'x') + "\nunplug\n");  // more than one look reads
    control.poll(*rig);
    // Several polls are needed because one look does not read the whole long line.
    control.poll(*rig);
    control.poll(*rig);
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Off);
    EXPECT_EQ(Log(), "200001 (a line longer than 1024 bytes): error: too long; not carried out\n200008 unplug: ok\n");
}

TEST_F(PhoneControlTest, AControlFileThatIsNoRegularFileIsNotRead) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);  // opening it to read would wait for a writer for ever
    // Both the constructor and the poll must return without blocking, and they leave the phone
    // untouched.
    PhoneControlFile control(path);
    control.poll(*rig);
    EXPECT_EQ(rig->phone.mode(), PhoneMode::Command);
}

}  // namespace
