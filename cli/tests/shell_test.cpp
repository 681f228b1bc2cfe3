// The shell as a person uses it: the built tool on a pseudo-terminal, keys
// typed into it (Tab for completion, the up arrow for history), its screen
// output read back, the phone unplugged and plugged while it waits at the
// prompt.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "terminal_tool.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto EXPECT_LIMIT = std::chrono::seconds(20);

// The virtual PC's clock runs this much faster, so that a phone plugged in
// again is found within a fraction of a second.
constexpr const char* FAST_CLOCK = "CORVANE_VIRTUAL_SPEED=50";

void Append(const fs::path& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

// Appends the line and waits until the phone has carried it out.
bool Carry(const fs::path& control, const std::string& line) {
    Append(control, line);
    const auto deadline = Clock::now() + EXPECT_LIMIT;
    while (ReadFile(control.string() + ".log").find(line + ": ok") == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ShellTest, CompletesKeepsHistoryAndShowsThePhoneComingAndGoing) {
    ToolRunner tool;
    const fs::path control = tool.scratch() / "control";
    tool.setEnvironment({FAST_CLOCK, "CORVANE_VIRTUAL_CONTROL=" + control.string()});
    TerminalTool shell(tool, {"shell"});
    ASSERT_TRUE(shell.waitFor("corvane:/> ")) << shell.screen();

    // Folders complete one at a time, relative to the current folder too. The
    // editor writes what completion adds (after moving the cursor back).
    shell.type("cd /a/mob\t");
    ASSERT_TRUE(shell.waitFor("ile/")) << shell.screen();
    shell.type("pi\t");
    ASSERT_TRUE(shell.waitFor("cture/")) << shell.screen();
    shell.type("\r");
    ASSERT_TRUE(shell.waitFor("corvane:/a/mobile/picture> ")) << shell.screen();

    // A command name, then a file of the current folder.
    shell.type("ge\t");
    ASSERT_TRUE(shell.waitFor("t ")) << shell.screen();
    shell.type("sun\t");
    ASSERT_TRUE(shell.waitFor("set.jpg ")) << shell.screen();
    shell.type("here.jpg\r");
    ASSERT_TRUE(shell.waitFor("/a/mobile/picture/sunset.jpg -> here.jpg (49152 bytes)")) << shell.screen();
    ASSERT_TRUE(shell.waitFor("1/1 files [########################] 48K/48K")) << shell.screen();
    ASSERT_TRUE(shell.waitFor("corvane:/a/mobile/picture> ")) << shell.screen();
    EXPECT_EQ(fs::file_size(tool.local("here.jpg")), 49152u);

    // The up arrow brings the last line back.
    shell.type("pwd\r");
    ASSERT_TRUE(shell.waitFor("\n/a/mobile/picture\r\n")) << shell.screen();
    shell.type("\x1b[A\r");
    ASSERT_TRUE(shell.waitFor("\n/a/mobile/picture\r\n")) << shell.screen();

    // The phone goes and comes back while the shell waits at its prompt.
    Append(control, "unplug");
    ASSERT_TRUE(shell.waitFor("phone disconnected")) << shell.screen();
    Append(control, "plug");
    ASSERT_TRUE(shell.waitFor("phone connected")) << shell.screen();
    shell.type("ls ../audio/n\t\r");
    ASSERT_TRUE(shell.waitFor("/a/mobile/audio/notify.mp3\r\n")) << shell.screen();

    // Ctrl-C stops the command that runs, and only that: the shell goes on.
    // 2000 ms of the fast clock: 40 ms a reply.
    ASSERT_TRUE(Carry(control, "latency 2000"));
    shell.type("get sunset.jpg slow.jpg\r");
    ASSERT_TRUE(shell.waitFor("0/1 files [")) << shell.screen();
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor("interrupted; /a/mobile/picture/sunset.jpg closed on the phone")) << shell.screen();
    const size_t stopped = shell.matchedUpTo();
    ASSERT_TRUE(Carry(control, "latency 0"));
    shell.type("pwd\r");
    ASSERT_TRUE(shell.waitFor("\n/a/mobile/picture\r\n")) << shell.screen();
    EXPECT_EQ(shell.screen().find("> ^C", stopped), std::string::npos) << shell.screen();
    EXPECT_FALSE(fs::exists(tool.local("slow.jpg")));

    shell.type("exit\r");
    EXPECT_EQ(shell.exitStatus(), 0) << shell.screen();
}

}  // namespace
