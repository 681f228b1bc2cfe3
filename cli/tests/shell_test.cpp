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
#include <functional>
#include <map>
#include <sstream>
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

// What the phone's files have cost its process so far: the control file's
// file-counts answer ("ok reads N bytes N searches N writes N").
std::map<std::string, uint64_t> FileCounts(const fs::path& control) {
    const std::string head = "file-counts: ok ";
    auto answers = [&] {
        const std::string log = ReadFile(control.string() + ".log");
        size_t count = 0;
        for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) ++count;
        return count;
    };
    const size_t before = answers();
    Append(control, "file-counts");
    const auto deadline = Clock::now() + EXPECT_LIMIT;
    while (answers() == before && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string log = ReadFile(control.string() + ".log");
    std::istringstream answer(log.substr(log.rfind(head) + head.size()));
    std::map<std::string, uint64_t> counts;
    std::string name;
    uint64_t value = 0;
    while (answer >> name >> value) counts[name] = value;
    return counts;
}

// What a sync costs the phone, counted by the phone itself: with nothing
// changed, one listing pass and no file read.
TEST(ShellTest, ASyncReadsOnlyWhatItMustAndListsThePhoneOnce) {
    ToolRunner tool;
    const fs::path control = tool.scratch() / "control";
    fs::create_directories(tool.local("tree/sub"));
    WriteFile(tool.local("tree/a.bin"), std::string(5000, 'a'));
    WriteFile(tool.local("tree/sub/b.bin"), std::string(3000, 'b'));
    tool.setEnvironment({"CORVANE_VIRTUAL_CONTROL=" + control.string()});
    TerminalTool shell(tool, {"shell"});
    ASSERT_TRUE(shell.waitFor("corvane:/> ")) << shell.screen();
    shell.type("sync tree phone:/a/tree\r");
    ASSERT_TRUE(shell.waitFor("sync: 2 copied")) << shell.screen();
    ASSERT_TRUE(shell.waitFor("corvane:/> ")) << shell.screen();

    struct Case {
        const char* what;
        std::function<void()> change;
        const char* command;
        uint64_t reads;  // the library's 1024-byte chunks
    };
    const Case cases[] = {
        {"nothing changed", [] {}, "sync tree phone:/a/tree", 0},
        // Its time moved: the local file is hashed and matches the record.
        {"a local file written again with the same bytes",
         [&] { WriteFile(tool.local("tree/a.bin"), std::string(5000, 'a')); }, "sync tree phone:/a/tree", 0},
        {"--checksum reads every same-size file", [] {}, "sync --checksum tree phone:/a/tree", 5 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const auto before = FileCounts(control);
        shell.type(std::string(c.command) + "\r");
        ASSERT_TRUE(shell.waitFor("sync: 0 copied (0 bytes), 0 deleted, 2 unchanged")) << shell.screen();
        ASSERT_TRUE(shell.waitFor("corvane:/> ")) << shell.screen();
        const auto after = FileCounts(control);
        ASSERT_EQ(after.size(), 4u) << "reads, bytes, searches, writes";
        EXPECT_EQ(after.at("reads") - before.at("reads"), c.reads);
        EXPECT_EQ(after.at("searches") - before.at("searches"), 1u) << "one listing pass";
        EXPECT_EQ(after.at("writes") - before.at("writes"), 0u);
    }
    shell.type("exit\r");
    EXPECT_EQ(shell.exitStatus(), 0) << shell.screen();
}

// Names with spaces and quotes complete into one word, quoted as the word was
// begun, on the real terminal: the command then names the file it meant.
TEST(ShellTest, CompletionQuotesNamesWithSpacesOnTheTerminal) {
    ToolRunner tool;
    WriteFile(tool.local("my song.mid"), "tune");
    WriteFile(tool.local("it's.txt"), "quote");
    ASSERT_EQ(tool.run({"put", "my song.mid", "it's.txt", "/a/mobile/audio/"}).status, 0);
    TerminalTool shell(tool, {"shell"});
    ASSERT_TRUE(shell.waitFor("corvane:/> ")) << shell.screen();

    struct Case {
        const char* typed;      // up to the Tab
        const char* completed;  // what the completion adds to the word on the screen
        const char* rest;       // typed after it, then Enter
        const char* said;       // the command's output
    };
    const Case cases[] = {
        {"get /a/mobile/audio/my", "\\ song.mid ", "one.mid", "/a/mobile/audio/my song.mid -> one.mid"},
        {"get \"/a/mobile/audio/my", "song.mid\" ", "two.mid", "/a/mobile/audio/my song.mid -> two.mid"},
        {"get '/a/mobile/audio/my", "song.mid' ", "three.mid", "/a/mobile/audio/my song.mid -> three.mid"},
        {"get /a/mobile/audio/it", "\\'s.txt ", "four.txt", "/a/mobile/audio/it's.txt -> four.txt"},
        {"put my", "\\ song.mid ", "/a/five.mid", "my song.mid -> /a/five.mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        shell.type(std::string(c.typed) + "\t");
        ASSERT_TRUE(shell.waitFor(c.completed)) << shell.screen();
        shell.type(std::string(c.rest) + "\r");
        ASSERT_TRUE(shell.waitFor(c.said)) << shell.screen();
        ASSERT_TRUE(shell.waitFor("corvane:/> ")) << shell.screen();
    }
    EXPECT_EQ(ReadFile(tool.local("three.mid")), "tune");
    EXPECT_EQ(ReadFile(tool.local("four.txt")), "quote");
    shell.type("exit\r");
    EXPECT_EQ(shell.exitStatus(), 0) << shell.screen();
}

}  // namespace
