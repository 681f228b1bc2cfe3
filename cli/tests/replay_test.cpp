// corvane replay: a capture the library made of one run of the tool, played
// back against the virtual phone answering from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tool_runner.h"

namespace {

constexpr const char* SAMPLE_FILE = "/a/mobile/audio/notify.mp3";

class CliReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp records one get of SAMPLE_FILE into a capture file through CORVANE_CAPTURE.
        // Clearing the environment afterwards keeps later runs in the test from capturing again.
        capture = (tool.scratch() / "get.pcapng").string();
        tool.setEnvironment({"CORVANE_CAPTURE=" + capture});
        recorded = tool.run({"get", SAMPLE_FILE, "recorded.bin"});
        ASSERT_EQ(recorded.status, 0) << recorded.err;
        tool.setEnvironment({});
        ASSERT_TRUE(std::filesystem::exists(capture));
    }

    ToolRunner tool;
    std::string capture;
    ToolRun recorded;
};

TEST_F(CliReplayTest, TheSameCommandGetsTheSameAnswers) {
    // The phone's folder goes: only the capture can answer now.
    std::filesystem::remove_all(tool.phoneFolder());
    // The capture's own command is run again, so every request should find its recorded answer.
    const ToolRun replay = tool.run({"replay", capture, "get", SAMPLE_FILE, "replayed.bin"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(ReadFile(tool.local("replayed.bin")), ReadFile(tool.local("recorded.bin")));
    // The backreference \1 requires the two counts to be equal: every command was replayed.
    EXPECT_TRUE(std::regex_search(replay.err, std::regex(R"(replay: replayed (\d+) of \1 commands\n)"))) << replay.err;
}

TEST_F(CliReplayTest, AnotherCommandIsReportedWhereItDivergesAndFails) {
    const ToolRun replay = tool.run({"replay", capture, "get", "/a/mobile/audio/alarm.mp3", "other.bin"});
    EXPECT_EQ(replay.status, 1) << replay.err;
    // The very first command, the search for a file name, already differs. The capture's and the
    // library's versions are both printed for comparison.
    EXPECT_NE(replay.err.find("diverged at command 1 (frame "), std::string::npos) << replay.err;
    EXPECT_NE(replay.err.find(std::string("capture: file system FS_SEARCH ") + SAMPLE_FILE), std::string::npos)
        << replay.err;
    EXPECT_NE(replay.err.find("library: file system FS_SEARCH /a/mobile/audio/alarm.mp3"), std::string::npos)
        << replay.err;
    EXPECT_NE(replay.err.find("replay: the library diverged from the capture"), std::string::npos) << replay.err;
}

TEST_F(CliReplayTest, WithoutACommandTheCapturesOwnCommandsAreSentAgain) {
    const ToolRun replay = tool.run({"replay", capture});
    ASSERT_EQ(replay.status, 0) << replay.err;
    std::smatch counts;
    // With no command given, the replay reports its own count, which must cover every command in
    // the capture.
    ASSERT_TRUE(std::regex_search(replay.err, counts, std::regex(R"(replayed (\d+) of (\d+) commands)"))) << replay.err;
    EXPECT_EQ(counts[1], counts[2]);
    const size_t commands = std::stoul(counts[1]);
    EXPECT_GE(commands, 4u) << "search, open, read, close at least";
    size_t shown = 0;
    // Counts the "result 0" lines in the output. Each replayed command must show one, all
    // succeeding; at is moved past each match.
    for (size_t at = 0; (at = replay.out.find("\n  result 0", at)) != std::string::npos; ++at) ++shown;
    EXPECT_EQ(shown, commands) << replay.out;
    EXPECT_TRUE(std::regex_search(replay.out, std::regex(std::string(R"(command 1 \(frame \d+\): file system FS_SEARCH )") +
                                                         SAMPLE_FILE)))
        << replay.out;
}

TEST(CliReplay, ACaptureThatCannotBeReadIsToldSo) {
    ToolRunner tool;
    WriteFile(tool.local("not-a-capture"), "hello, this is no capture file of any kind");
    // A file that is neither pcapng nor pcap fails with status 1 before any command runs.
    const ToolRun replay = tool.run({"replay", tool.local("not-a-capture").string(), "status"});
    EXPECT_EQ(replay.status, 1);
    EXPECT_NE(replay.err.find("neither pcapng nor pcap"), std::string::npos) << replay.err;
}

}  // namespace
