// The corvane tool end to end against the virtual library: every run is a
// process of its own on a phone folder of the test's own, so that files and
// seems written by one run are read by the next.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace {

using nlohmann::json;

// A file of the sample the virtual phone starts with, large enough that a get
// of it at a slow phone can be interrupted in the middle.
constexpr const char* SAMPLE_PICTURE = "/a/mobile/picture/sunset.jpg";

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    // Byte i is (i*131 + (i/1024)*7 + 1) & 0xFF, so each 1024-byte block is shifted against the
    // others: byte 0 is 1, byte 1 is 132, byte 1024 is 8.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 1024 * 7 + 1) & 0xFF);
    return bytes;
}

// Fails the test when the run did not exit 0, then parses stdout; json::parse throws if the output
// is not JSON.
json Json(const ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
}

// Each test gets its own runner, so each test works on a phone folder and a local folder of its
// own.
class CliTest : public ::testing::Test {
protected:
    ToolRunner tool;
};

// --- transfers -------------------------------------------------------------

class CliRoundTrip : public CliTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(CliRoundTrip, PutThenGetGivesTheSameBytes) {
    const std::string bytes = Bytes(GetParam());
    WriteFile(tool.local("sent.bin"), bytes);

    const ToolRun put = tool.run({"put", "sent.bin", "/a/mobile/other/"});
    ASSERT_EQ(put.status, 0) << put.err;
    const ToolRun get = tool.run({"get", "/a/mobile/other/sent.bin", "back.bin"});
    ASSERT_EQ(get.status, 0) << get.err;

    EXPECT_EQ(ReadFile(tool.local("back.bin")), bytes);
    EXPECT_EQ(get.out, "/a/mobile/other/sent.bin -> back.bin (" + std::to_string(bytes.size()) + " bytes)\n");
    // Output is captured, not a terminal, so a carriage return would mean a progress bar was drawn
    // anyway.
    EXPECT_EQ(put.out.find('\r'), std::string::npos) << "no progress bar when stdout is not a terminal";
}

// Sizes include an empty file, one byte, 1024 and 1025 on either side of the same count, and a
// file of 300000 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, CliRoundTrip, ::testing::Values(0, 1, 1024, 1025, 300000));

// A put over an existing longer file must leave nothing of the old tail; reading back "short"
// proves the phone file was truncated.
TEST_F(CliTest, PutReplacesALongerFileWhole) {
    WriteFile(tool.local("long.txt"), Bytes(3000));
    WriteFile(tool.local("short.txt"), "short");
    ASSERT_EQ(tool.run({"put", "long.txt", "/a/note.txt"}).status, 0);
    ASSERT_EQ(tool.run({"put", "short.txt", "/a/note.txt"}).status, 0);
    ASSERT_EQ(tool.run({"get", "/a/note.txt", "note.txt"}).status, 0);
    EXPECT_EQ(ReadFile(tool.local("note.txt")), "short");
}

TEST_F(CliTest, InterruptedGetClosesThePhoneFileAndLeavesNoPartialFile) {
    // Every reply waits, so that the transfer is still running when Ctrl-C comes.
    tool.setEnvironment({"CORVANE_VIRTUAL_LATENCY_MS=20"});
    // start returns at once with the child's pid, so the test can signal it while it runs; finish
    // collects its exit and output.
    const pid_t pid = tool.start({"get", SAMPLE_PICTURE, "sunset.jpg"});
    // Counts local entries whose name contains ".corvane-", the name the get writes into before it
    // finishes.
    auto temporaryFiles = [&] {
        int found = 0;
        for (auto& entry : std::filesystem::directory_iterator(tool.local("")))
            found += entry.path().filename().string().find(".corvane-") != std::string::npos;
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the partial file appears, up to 20 s so a tool that never starts does not hang
    // the test.
    while (temporaryFiles() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the transfer
    kill(pid, SIGINT);
    const ToolRun run = tool.finish(pid);

    // 130 is 128 plus SIGINT's number 2, the usual status for a run ended by Ctrl-C.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("closed on the phone"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(tool.local("sunset.jpg")));
    // The partial file is removed as well as the target never being made.
    EXPECT_EQ(temporaryFiles(), 0);
}

TEST_F(CliTest, InterruptedPutRemovesThePartialCopyFromThePhone) {
    WriteFile(tool.local("big.bin"), Bytes(300000));
    tool.setEnvironment({"CORVANE_VIRTUAL_LATENCY_MS=5"});
    // A latency of 5 ms per reply keeps the 300000-byte put running long enough to be interrupted.
    const pid_t pid = tool.start({"put", "big.bin", "/a/big.bin"});
    // The phone writes its files through to its folder: the copy shows there.
    const auto onPhone = tool.phoneFolder() / "a" / "big.bin";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the copy shows in the phone's folder, so the interrupt lands after the phone
    // file exists.
    while (!std::filesystem::exists(onPhone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    const ToolRun run = tool.finish(pid);

    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("/a/big.bin: interrupted; nothing is left of it on the phone"), std::string::npos) << run.err;
    // The tool deletes the partial copy from the phone, not only closes it.
    EXPECT_FALSE(std::filesystem::exists(onPhone));
}

// --- listing, status, volumes ------------------------------------------------

TEST_F(CliTest, ListsTheSampleAndWhatAPatternSelects) {
    // A recursive listing of everything must reach the sample picture and the audio and kjava
    // folders.
    const ToolRun all = tool.run({"ls", "-R"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find(std::string(SAMPLE_PICTURE) + "\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("/a/mobile/audio/"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("/a/mobile/kjava/"), std::string::npos) << all.out;

    // One level: the folder's own entries, in order, nothing further down.
    const std::string pictures =
        "/a/mobile/picture/contact_anna.jpg\n/a/mobile/picture/sunset.jpg\n/a/mobile/picture/wallpaper.gif\n";
    // Arguments for one ls run and the exact output it must print.
    struct Level {
        std::vector<std::string> args;
        std::string listed;
    };
    // Without -R a pattern that matches a folder lists only the folder; with -R it adds the
    // folder's entries; a trailing slash lists the same; a path that matches nothing prints
    // nothing and still exits 0.
    const Level levels[] = {
        {{"ls"}, "/a\n/c\n"},
        {{"ls", "/a/mobile/picture"}, pictures},
        {{"ls", "/a/mobile/picture/"}, pictures},
        {{"ls", SAMPLE_PICTURE}, std::string(SAMPLE_PICTURE) + "\n"},
        {{"ls", "/a/mobile/pic*"}, "/a/mobile/picture\n"},
        {{"ls", "-R", "/a/mobile/pic*"}, "/a/mobile/picture\n" + pictures},
        {{"ls", "-R", "/a/mobile/picture"}, "/a/mobile/picture\n" + pictures},
        {{"ls", "/a/mobile/picture/s*"}, std::string(SAMPLE_PICTURE) + "\n"},
        {{"ls", "/a/mobile/nothing"}, ""},
    };
    for (const Level& level : levels) {
        const ToolRun run = tool.run(level.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, level.listed) << level.args.back();
    }
    // ls of a folder lists its subfolders but does not descend into them.
    const ToolRun mobile = tool.run({"ls", "/a/mobile"});
    EXPECT_NE(mobile.out.find("/a/mobile/picture\n"), std::string::npos) << mobile.out;
    EXPECT_EQ(mobile.out.find(SAMPLE_PICTURE), std::string::npos) << mobile.out;

    // The JSON form echoes the pattern and gives name, size, directory flag and numeric attributes
    // for each matched file.
    const json mp3 = Json(tool.run({"ls", "--json", "/a/mobile/audio/*.mp3"}));
    EXPECT_EQ(mp3["pattern"], "/a/mobile/audio/*.mp3");
    ASSERT_FALSE(mp3["entries"].empty());
    for (const json& entry : mp3["entries"]) {
        const std::string name = entry["name"];
        EXPECT_EQ(name.rfind("/a/mobile/audio/", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".mp3") << name;
        EXPECT_GT(entry["size"].get<uint32_t>(), 0u);
        EXPECT_FALSE(entry["directory"].get<bool>());
        EXPECT_TRUE(entry["attributes"].is_number());
    }

    const ToolRun longForm = tool.run({"ls", "-l", "-h", SAMPLE_PICTURE});
    ASSERT_EQ(longForm.status, 0) << longForm.err;
    // With -l and -h the size is printed with a K suffix just before the path.
    EXPECT_NE(longForm.out.find("K " + std::string(SAMPLE_PICTURE)), std::string::npos) << longForm.out;
}

TEST_F(CliTest, StatusAndDfAsJson) {
    const json status = Json(tool.run({"status", "--json"}));
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["volume"], "/a/");
    EXPECT_GT(status["free"].get<uint32_t>(), 0u);
    EXPECT_NE(status["library"].get<std::string>().find("libcorvane-virtual"), std::string::npos);

    // df takes a bare volume letter and reports the volume in its full "/c/" form.
    const json df = Json(tool.run({"df", "--json", "c"}));
    EXPECT_EQ(df["volume"], "/c/");
    EXPECT_GT(df["free"].get<uint32_t>(), 0u);
}

TEST_F(CliTest, DirectoriesAndDeletion) {
    ASSERT_EQ(tool.run({"mkdir", "/a/mobile/new"}).status, 0);
    const json made = Json(tool.run({"ls", "-R", "--json", "/a/mobile/new"}));
    ASSERT_EQ(made["entries"].size(), 1u) << made.dump();
    EXPECT_TRUE(made["entries"][0]["directory"].get<bool>());

    const ToolRun rmdir = tool.run({"rmdir", "/a/mobile/new"});
    EXPECT_EQ(rmdir.status, 0) << rmdir.err;
    const ToolRun rm = tool.run({"rm", SAMPLE_PICTURE});
    EXPECT_EQ(rm.status, 0) << rm.err;
    // Neither the removed file nor anything under the removed folder may still be listed.
    const json after = Json(tool.run({"ls", "--json", "/a/mobile/"}));
    for (const json& entry : after["entries"]) {
        EXPECT_NE(entry["name"], SAMPLE_PICTURE);
        EXPECT_NE(entry["name"].get<std::string>().rfind("/a/mobile/new", 0), 0u);
    }
}

// Completion puts a '/' after a folder's name: every command that takes a
// phone path takes it so, one run after the other on the same phone.
TEST_F(CliTest, PathsTypedWithAClosingSlash) {
    WriteFile(tool.local("x.txt"), "slash");
    // The batch file cds with trailing slashes and uses relative paths, so "kept/" and "./"
    // resolve against /a/mobile/ and then /a/mobile/kept/.
    WriteFile(tool.local("lines.txt"), "cd /a/mobile/\nmkdir kept/\nput x.txt kept/\ncd kept/\nget -r ./ y/\n");
    // One command, then what must be on the phone and locally after it; cases run in order on the
    // same phone, each relying on the ones before.
    struct Case {
        std::vector<std::string> args;
        std::string phoneEntry;  // then in the phone's folder (or gone, when !there)
        bool there;
        std::string localFile;  // then here holding "slash", when named
        std::string printed = "";  // the run's output, when named
    };
    const Case cases[] = {
        {{"mkdir", "/a/mobile/new/"}, "/a/mobile/new", true, ""},
        {{"put", "x.txt", "/a/mobile/new/"}, "/a/mobile/new/x.txt", true, ""},
        {{"ls", "/a/mobile/new/"}, "/a/mobile/new/x.txt", true, "", "/a/mobile/new/x.txt\n"},
        {{"get", "-r", "/a/mobile/new/", "all/"}, "/a/mobile/new/x.txt", true, "all/new/x.txt"},
        {{"rm", "/a/mobile/new/x.txt"}, "/a/mobile/new/x.txt", false, ""},
        {{"rmdir", "/a/mobile/new/"}, "/a/mobile/new", false, ""},
        {{"batch", "lines.txt"}, "/a/mobile/kept/x.txt", true, "y/kept/x.txt"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.args) line += word + " ";
        // The joined command line labels any failure inside this iteration.
        SCOPED_TRACE(line);
        const ToolRun run = tool.run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // substr(1) drops the leading '/': std::filesystem's operator/ with an absolute path would
        // replace phoneFolder instead of joining under it.
        EXPECT_EQ(std::filesystem::exists(tool.phoneFolder() / c.phoneEntry.substr(1)), c.there) << c.phoneEntry;
        if (!c.localFile.empty()) {
            EXPECT_EQ(ReadFile(tool.local(c.localFile)), "slash");
        }
        if (!c.printed.empty()) {
            EXPECT_EQ(run.out, c.printed);
        }
    }
}

// --- seems and raw commands ---------------------------------------------------

TEST_F(CliTest, SeemWriteThenRead) {
    // The seem is given as 0x0032 here and read back as 0032_0007, so both ways of naming a record
    // reach the same data.
    const ToolRun write = tool.run({"seem", "write", "0x0032", "7", "2", "--hex", "c0ffee"});
    ASSERT_EQ(write.status, 0) << write.err;
    const json read = Json(tool.run({"seem", "read", "0032_0007", "2", "3", "--json", "-o", "raw.bin"}));
    EXPECT_EQ(read["seem"], 0x32);
    EXPECT_EQ(read["record"], 7);
    EXPECT_EQ(read["name"], "0032_0007");
    EXPECT_EQ(read["offset"], 2);
    EXPECT_EQ(read["length"], 3);
    EXPECT_EQ(read["data"], "c0ffee");
    // With -o the bytes read are also saved raw to the local file.
    EXPECT_EQ(ReadFile(tool.local("raw.bin")), "\xc0\xff\xee");
}

TEST_F(CliTest, RawCommandPrintsResultAndReply) {
    // The virtual phone's echo command answers its payload.
    const ToolRun run = tool.run({"cmd", "0x0FFE", "48656c6c6f"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("result 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("48 65 6c 6c 6f"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("|Hello|"), std::string::npos) << run.out;
}

// --- modes and notifications ----------------------------------------------------

TEST_F(CliTest, ModeAtTellsTheCallbackZeroOnTheCallingThread) {
    const ToolRun run = tool.run({"mode", "at"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The exact output: the callback reports 0 on the thread that made the call, then the mode
    // change is confirmed.
    EXPECT_EQ(run.out, "callback 0 (calling thread): phone gone\nphone sent to modem (AT) mode\n");
}

TEST_F(CliTest, WatchPrintsTheConnectUntilInterrupted) {
    const pid_t pid = tool.start({"watch"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // outputSoFar reads the running child's stdout, so the test interrupts only once "connected"
    // has been printed.
    while (tool.outputSoFar().find("connected") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGINT);
    const ToolRun run = tool.finish(pid);
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output must be one line: a date and time with milliseconds, then "connected"; the
    // interrupt itself prints nothing and gives status 0.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} connected\n)")))
        << run.out;
}

#if CORVANE_TOOL_HAS_DOCTOR
TEST_F(CliTest, DoctorLooksAtTheMachineWithoutALibrary) {
    // Whatever this machine holds, the doctor reports on it and says whether
    // anything stands in the way (0 or 1); it loads no library.
    const ToolRun run = tool.run({"--library", "/nonexistent/libcorvane.so", "doctor"});
    // The library path does not exist, so any "cannot load" message would show the doctor tried to
    // load it.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << run.err;
    EXPECT_FALSE(run.out.empty());
    EXPECT_EQ(run.err.find("cannot load"), std::string::npos) << run.err;
    // It tells how to capture what the phone says, and what to send.
    EXPECT_NE(run.out.find("CORVANE_CAPTURE=phone.pcapng corvane COMMAND"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("usbmon"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("send: the capture"), std::string::npos) << run.out;
}
#endif

// --- failures ------------------------------------------------------------------

TEST_F(CliTest, MissingRemoteFileFailsWithOneLine) {
    const ToolRun run = tool.run({"get", "/a/mobile/none.bin", "none.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("corvane: get: /a/mobile/none.bin: no such file on the phone\n"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(tool.local("none.bin")));
}

// Each wrong invocation must exit 2 with a message naming the fault.
TEST_F(CliTest, WrongUsageExitsWithTwoBeforeWaitingForThePhone) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "A subcommand is required"},
        {{"ls", "--bogus"}, "bogus"},
        {{"get"}, "REMOTE is required"},
        {{"mode", "sideways"}, "sideways"},
        {{"seem", "read", "0x10000", "1"}, "seem: 0x10000 is above 65535"},
        {{"seem", "read", "0032_0001", "4"}, "give both OFFSET and SIZE"},
        {{"seem", "write", "0032_0001", "0", "--hex", "abc"}, "even number of digits"},
        // The library would cut a longer write silently; the tool refuses it.
        {{"seem", "write", "0032_0001", "0", "--hex", std::string(2 * 10001, 'a')}, "at most 10000"},
        {{"cmd", "0x1000"}, "CODE: 0x1000 is above 4095"},
        {{"df", "/abc/"}, "not a volume name"},
        {{"--wait", "-1", "status"}, "--wait"},
    };
    for (const Case& c : cases) {
        const ToolRun run = tool.run(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The virtual library makes the phone's folder on its first platform
        // call: a tool that refuses its arguments never gets that far.
        EXPECT_FALSE(std::filesystem::exists(tool.phoneFolder())) << "started the library for " << c.message;
    }
}

TEST_F(CliTest, NoPhoneWithinTheWait) {
    // The virtual phone never connects, so the run waits the full second given by --wait.
    tool.setEnvironment({"CORVANE_VIRTUAL_UNPLUGGED=1"});
    const ToolRun run = tool.run({"--wait", "1", "status"});
    EXPECT_EQ(run.status, 3);
    // Exit 3, yet status still prints its answer on stdout before the error line on stderr.
    EXPECT_EQ(run.out, "connected: no\n");
    EXPECT_NE(run.err.find("corvane: no phone within 1 s\n"), std::string::npos) << run.err;
}

}  // namespace
