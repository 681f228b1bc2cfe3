// corvane sync end to end against the virtual phone: the decision rules as the
// tool carries them out, the record that spares reading unchanged files, an
// interrupted sync run again to completion; and put/get --verify, get --resume.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone_control.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 1024 * 7 + seed) & 0xFF);
    return bytes;
}

// Every file below `folder`, by its path below it.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = ReadFile(entry.path());
    return files;
}

std::map<std::string, std::string> Reasons(const json& copied) {
    std::map<std::string, std::string> reasons;
    for (const auto& copy : copied) reasons[copy["path"]] = copy["reason"];
    return reasons;
}

class SyncTest : public ::testing::Test {
protected:
    ToolRun ok(const std::vector<std::string>& args) {
        ToolRun run = tool.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }
    json okJson(std::vector<std::string> args) {
        args.push_back("--json");
        return json::parse(ok(args).out);
    }
    void local(const std::string& path, const std::string& bytes) {
        fs::create_directories(tool.local(path).parent_path());
        WriteFile(tool.local(path), bytes);
    }
    fs::path onPhone(const std::string& path) const { return tool.phoneFolder() / "a" / path; }

    ToolRunner tool;
};

// Each rule of a sync at once: missing, the same, differs by size, differs by
// content (same size, no record), deleted at the source, excluded.
TEST_F(SyncTest, ToThePhoneEachRuleAsItSays) {
    local("was/same.txt", "same bytes");
    local("was/size.txt", "short");
    local("was/content.txt", "0123456789");
    local("was/gone.txt", "gone");
    local("was/keep.tmp", "on the phone only, excluded");
    ok({"mkdir", "/a/now"});
    ok({"put", "was/same.txt", "was/size.txt", "was/content.txt", "was/gone.txt", "was/keep.tmp", "/a/now/"});
    local("now/same.txt", "same bytes");
    local("now/size.txt", "longer than before");
    local("now/content.txt", "9876543210");
    local("now/new.txt", "new");
    local("now/skip.tmp", "local only, excluded");

    const json dry = okJson({"sync", "--dry-run", "--delete", "--exclude", "*.tmp", "now", "phone:/a/now"});
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_EQ(dry["copied"].size(), 3u);
    EXPECT_EQ(ReadFile(onPhone("now/size.txt")), "short") << "a dry run changes nothing";

    const json sync = okJson({"sync", "--delete", "--exclude", "*.tmp", "now", "phone:/a/now"});
    const std::map<std::string, std::string> expected = {
        {"content.txt", "content differs"}, {"new.txt", "missing"}, {"size.txt", "size differs"}};
    EXPECT_EQ(Reasons(sync["copied"]), expected);
    EXPECT_EQ(sync["deleted"], json::array({"gone.txt"}));
    EXPECT_EQ(sync["unchanged"], 1);
    EXPECT_EQ(sync["excluded"], 2);
    EXPECT_EQ(sync["failed"].size(), 0u);

    auto phone = Files(tool.phoneFolder() / "a" / "now");
    EXPECT_EQ(phone.at("keep.tmp"), "on the phone only, excluded") << "--delete never reaches what is excluded";
    phone.erase("keep.tmp");
    auto wanted = Files(tool.local("now"));
    wanted.erase("skip.tmp");
    EXPECT_EQ(phone, wanted);
}

// The record of the last sync spares reading the phone's files: a file
// changed on the phone behind the tool's back (same size) is seen only with
// --checksum, which reads it. A local file rewritten with other bytes of the
// same size is seen by its hash against the record.
TEST_F(SyncTest, TheRecordSparesReadingAndChecksumReadsAll) {
    local("tree/a.bin", Bytes(3000, 1));
    local("tree/sub/b.bin", Bytes(5000, 2));
    EXPECT_EQ(okJson({"sync", "tree", "phone:/a/tree"})["copied"].size(), 2u);

    WriteFile(onPhone("tree/a.bin"), Bytes(3000, 9));
    const json again = okJson({"sync", "tree", "phone:/a/tree"});
    EXPECT_EQ(again["copied"].size(), 0u);
    EXPECT_EQ(again["unchanged"], 2);

    const json checked = okJson({"sync", "--checksum", "tree", "phone:/a/tree"});
    EXPECT_EQ(Reasons(checked["copied"]), (std::map<std::string, std::string>{{"a.bin", "content differs"}}));
    EXPECT_EQ(ReadFile(onPhone("tree/a.bin")), Bytes(3000, 1));

    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a modification time of its own
    local("tree/sub/b.bin", Bytes(5000, 3));
    const json changed = okJson({"sync", "tree", "phone:/a/tree"});
    EXPECT_EQ(Reasons(changed["copied"]), (std::map<std::string, std::string>{{"sub/b.bin", "content differs"}}));
    EXPECT_EQ(ReadFile(onPhone("tree/sub/b.bin")), Bytes(5000, 3));
}

TEST_F(SyncTest, FromThePhoneIntoAMissingFolderAndBack) {
    local("up/x.bin", Bytes(2500, 4));
    local("up/deep/er/y.bin", Bytes(10, 5));
    ok({"sync", "up", "phone:/a/up"});
    const ToolRun down = ok({"sync", "phone:/a/up", "down"});
    EXPECT_NE(down.out.find("x.bin (missing, 2500 bytes, verified)"), std::string::npos) << down.out;
    EXPECT_EQ(Files(tool.local("down")), Files(tool.local("up")));
    EXPECT_EQ(okJson({"sync", "phone:/a/up", "down"})["copied"].size(), 0u);
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

TEST_F(SyncTest, RefusesWhatItCannotTell) {
    local("here/x", "x");
    const UsageCase cases[] = {
        {{"sync", "here", "there"}, "one side must be a phone folder"},
        {{"sync", "phone:/a/x", "phone:/a/y"}, "one side must be a phone folder"},
        {{"sync", "missing", "phone:/a/x"}, "missing: no such local folder"},
        {{"sync", "phone:/a/nothing", "here"}, "/a/nothing: no such folder on the phone"},
        {{"sync", "here", "phone:/"}, "/ holds only the volumes"},
    };
    for (const auto& usage : cases) {
        const ToolRun run = tool.run(usage.args);
        EXPECT_EQ(run.status, 2) << usage.args[2];
        EXPECT_NE(run.err.find(usage.message), std::string::npos) << run.err;
    }
}

// A phone's failed search lists nothing, as an empty folder does: a source
// that lists nothing never empties the destination.
TEST_F(SyncTest, AnEmptySourceNeverEmptiesTheDestination) {
    local("full/x.txt", "x");
    ok({"sync", "full", "phone:/a/full"});
    fs::create_directories(tool.local("empty"));
    const ToolRun run = tool.run({"sync", "--delete", "empty", "phone:/a/full"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("the source lists nothing"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(onPhone("full/x.txt")), "x");
}

TEST_F(SyncTest, NoByteIsWrittenWithoutRoomForAll) {
    local("big/small.bin", "small");
    local("big/huge.bin", Bytes(17 * 1024 * 1024, 6));  // the virtual phone's /a/ holds 16 MiB
    const ToolRun run = tool.run({"sync", "big", "phone:/a/big"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not enough room on /a/"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(onPhone("big/small.bin")));
}

// Ctrl-C part of the way: the run stops with what it copied recorded, and the
// same command again finishes the job.
TEST_F(SyncTest, AnInterruptedSyncRunAgainCompletes) {
    for (int i = 0; i < 12; ++i) local("many/f" + std::to_string(i) + ".bin", Bytes(4000 + i, i));
    tool.setEnvironment({"CORVANE_VIRTUAL_LATENCY_MS=5"});
    const pid_t pid = tool.start({"sync", "many", "phone:/a/many"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(onPhone("many/f2.bin")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    const ToolRun stopped = tool.finish(pid);
    EXPECT_EQ(stopped.status, 130) << stopped.err;

    tool.setEnvironment({});
    const json rest = okJson({"sync", "many", "phone:/a/many"});
    EXPECT_LT(rest["copied"].size(), 12u) << "what the first run copied is not copied again";
    EXPECT_EQ(Files(tool.phoneFolder() / "a" / "many"), Files(tool.local("many")));
    EXPECT_EQ(okJson({"sync", "many", "phone:/a/many"})["unchanged"], 12);
}

// --- put and get --verify, get --resume ----------------------------------------

TEST_F(SyncTest, VerifiedCopiesSaySo) {
    local("v.bin", Bytes(70000, 7));
    const ToolRun put = ok({"put", "--verify", "v.bin", "/a/v.bin"});
    EXPECT_EQ(put.out, "v.bin -> /a/v.bin (70000 bytes, verified)\n");
    const ToolRun get = ok({"get", "--verify", "/a/v.bin", "back.bin"});
    EXPECT_EQ(get.out, "/a/v.bin -> back.bin (70000 bytes, verified)\n");
    EXPECT_EQ(ReadFile(tool.local("back.bin")), Bytes(70000, 7));
}

// Ctrl-C while the copy is read back from the phone: the reading stops at
// once, and the put is undone (the file it replaced is back), never counted done.
TEST_F(SyncTest, CtrlCWhileACopyIsReadBackPutsTheOldFileBack) {
    constexpr size_t SIZE = 300000;
    local("old.bin", Bytes(SIZE, 1));
    local("new.bin", Bytes(SIZE, 2));
    ok({"put", "old.bin", "/a/file.bin"});
    // Every reply waits, so that the read-back takes a second or more.
    tool.setEnvironment({"CORVANE_VIRTUAL_LATENCY_MS=4"});
    const pid_t pid = tool.start({"put", "--verify", "new.bin", "/a/file.bin"});
    // The phone writes its files through to its folder: the new copy whole
    // there means the writing is over, and the read-back is next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(fs::exists(onPhone("file.bin")) && ReadFile(onPhone("file.bin")) == Bytes(SIZE, 2)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    const ToolRun run = tool.finish(pid);
    tool.setEnvironment({});

    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("/a/file.bin: interrupted while it was read on the phone; the old file is back as it was"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(onPhone("file.bin")), Bytes(SIZE, 1));
}

// --- copies the phone spoils ------------------------------------------------------

// The phone stores a file's bytes other than those sent and still answers
// success: only reading the copy back finds it. The tool starts with the
// phone unplugged, so that the fault is armed before anything is written.
class SpoiledFileWrite : public SyncTest {
protected:
    ToolRun runWithFlips(const std::vector<std::string>& args, int flips) {
        // A file of its own for each run: the log of another run's lines
        // would look like this run's phone answering.
        PhoneControl control(tool.scratch() / ("control-" + std::to_string(++runs_)));
        tool.setEnvironment({control.environment(), "CORVANE_VIRTUAL_UNPLUGGED=1", "CORVANE_VIRTUAL_SPEED=20"});
        const pid_t pid = tool.start(args);
        tool.setEnvironment({});
        control.awaitRunningPhone();
        EXPECT_EQ(control.send("flip-file-write " + std::to_string(flips)), "ok");
        EXPECT_EQ(control.send("plug"), "ok");
        return tool.finish(pid);
    }

private:
    int runs_ = 0;
};

TEST_F(SpoiledFileWrite, IsReportedByVerifyAndCopiedWholeByARetry) {
    constexpr size_t SIZE = 3000;  // three of the library's chunks
    const std::string sent = Bytes(SIZE, 3), old = Bytes(SIZE, 4);
    std::string spoiled = sent;
    spoiled[0] = static_cast<char>(~spoiled[0]);
    local("new.bin", sent);
    local("old.bin", old);
    ok({"mkdir", "/a/sync"});
    ok({"put", "old.bin", "/a/replaced.bin"});

    enum class Holds { Spoiled, Old, Sent, Nothing };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int flips;  // writes spoiled: each of the library's chunks is one
        const char* phoneFile;  // below /a/
        int status;
        Holds holds;
        std::vector<std::string> said;  // on stderr
    };
    const Case cases[] = {
        {"put without --verify does not see it (the fault is real)",
         {"put", "new.bin", "/a/unverified.bin"}, 1, "unverified.bin", 0, Holds::Spoiled, {}},
        {"put --verify of a file that replaces another",
         {"put", "--verify", "new.bin", "/a/replaced.bin"}, 1, "replaced.bin", 1, Holds::Old,
         {"corvane: put: /a/replaced.bin: the copy read back differs from the bytes sent; the old file is back as it was\n"}},
        {"put --verify of a new file",
         {"put", "--verify", "new.bin", "/a/fresh.bin"}, 1, "fresh.bin", 1, Holds::Nothing,
         {"corvane: put: /a/fresh.bin: the copy read back differs from the bytes sent; nothing is left of it on the phone\n"}},
        {"sync with no retry left",
         {"sync", "--retries", "0", "tree", "phone:/a/sync/none"}, 1, "sync/none/f.bin", 1, Holds::Nothing,
         {"/a/sync/none/f.bin: the copy read back differs from the bytes sent", "corvane: sync: 1 failed: f.bin\n"}},
        // Each of the file's three chunks, in both tries.
        {"sync that spoils every try",
         {"sync", "--retries", "1", "tree", "phone:/a/sync/every"}, 6, "sync/every/f.bin", 1, Holds::Nothing,
         {"differs from the bytes sent; nothing is left of it on the phone; trying again\n",
          "corvane: sync: 1 failed: f.bin\n"}},
        {"sync (verified by default) tries again and copies it whole",
         {"sync", "tree", "phone:/a/sync/retried"}, 1, "sync/retried/f.bin", 0, Holds::Sent,
         {"differs from the bytes sent; nothing is left of it on the phone; trying again\n"}},
    };
    local("tree/f.bin", sent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runWithFlips(c.args, c.flips);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const auto& piece : c.said) EXPECT_NE(run.err.find(piece), std::string::npos) << run.err;
        const fs::path file = onPhone(c.phoneFile);
        // (Compared, not printed: the bytes are binary.)
        switch (c.holds) {
            case Holds::Spoiled: EXPECT_TRUE(ReadFile(file) == spoiled) << "not the spoiled copy"; break;
            case Holds::Old: EXPECT_TRUE(ReadFile(file) == old) << "not the old file"; break;
            case Holds::Sent: EXPECT_TRUE(ReadFile(file) == sent) << "not the bytes sent"; break;
            case Holds::Nothing: EXPECT_FALSE(fs::exists(file)); break;
        }
        // A copy that failed is never said to be done.
        if (c.status != 0) {
            EXPECT_EQ(run.out.find(" -> "), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("1 copied"), std::string::npos) << run.out;
        }
    }
}

// --json: the failed copy is in "failed" with its reason, not in "copied".
TEST_F(SpoiledFileWrite, SyncJsonListsTheBadCopyAsFailed) {
    local("tree/a.bin", Bytes(3000, 5));
    const ToolRun run = runWithFlips({"sync", "--retries", "0", "--json", "tree", "phone:/a/j"}, 1);
    EXPECT_EQ(run.status, 1);
    const json summary = json::parse(run.out);
    EXPECT_EQ(summary["copied"], json::array());
    ASSERT_EQ(summary["failed"].size(), 1u) << run.out;
    EXPECT_EQ(summary["failed"][0]["path"], "a.bin");
    EXPECT_NE(summary["failed"][0]["error"].get<std::string>().find("the copy read back differs from the bytes sent"),
              std::string::npos);
}

class ResumeTest : public SyncTest {
protected:
    static constexpr size_t SIZE = 400000;

    // A get of the large file stopped by Ctrl-C once part of it came.
    void interruptedGet() {
        local("large.bin", Bytes(SIZE, 8));
        ok({"put", "large.bin", "/a/large.bin"});
        tool.setEnvironment({"CORVANE_VIRTUAL_LATENCY_MS=2"});
        const pid_t pid = tool.start({"get", "--resume", "/a/large.bin", "copy.bin"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tool.outputSoFar().empty() && std::chrono::steady_clock::now() < deadline) {
            if (TemporaryBytes() > SIZE / 8) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGINT);
        const ToolRun stopped = tool.finish(pid);
        tool.setEnvironment({});
        ASSERT_EQ(stopped.status, 130) << stopped.err;
        ASSERT_NE(stopped.err.find("bytes kept: the same get with --resume goes on from there"), std::string::npos)
            << stopped.err;
        EXPECT_FALSE(fs::exists(tool.local("copy.bin")));
    }

    // The bytes of the copy in progress so far.
    uintmax_t TemporaryBytes() const {
        uintmax_t bytes = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(tool.local(""), error))
            if (entry.path().filename().string().find(".corvane-") != std::string::npos) bytes += entry.file_size(error);
        return bytes;
    }

    fs::path partialFile() const {
        for (const auto& entry : fs::directory_iterator(tool.local("")))
            if (entry.path().filename().string().starts_with(".corvane-partial-")) return entry.path();
        return {};
    }
};

TEST_F(ResumeTest, GoesOnFromTheKeptBytes) {
    interruptedGet();
    const ToolRun resumed = ok({"get", "--resume", "/a/large.bin", "copy.bin"});
    EXPECT_NE(resumed.out.find("of them kept from before"), std::string::npos) << resumed.out;
    EXPECT_EQ(ReadFile(tool.local("copy.bin")), Bytes(SIZE, 8));
    EXPECT_EQ(TemporaryBytes(), 0u) << "the kept bytes and their note go once the copy is whole";
}

// Kept bytes that no longer hash as noted (or a phone file that changed) are
// no start: the copy begins again from the first byte.
TEST_F(ResumeTest, KeptBytesChangedSinceAreNoStart) {
    interruptedGet();
    const fs::path partial = partialFile();
    ASSERT_FALSE(partial.empty());
    std::string kept = ReadFile(partial);
    kept[kept.size() / 2] ^= 0x55;
    WriteFile(partial, kept);
    const ToolRun resumed = ok({"get", "--resume", "/a/large.bin", "copy.bin"});
    EXPECT_EQ(resumed.out.find("kept from before"), std::string::npos) << resumed.out;
    EXPECT_EQ(ReadFile(tool.local("copy.bin")), Bytes(SIZE, 8));
}

TEST_F(ResumeTest, AChangedPhoneFileIsCopiedWhole) {
    interruptedGet();
    local("other.bin", Bytes(SIZE, 9));
    ok({"put", "other.bin", "/a/large.bin"});
    ok({"get", "--resume", "/a/large.bin", "copy.bin"});
    EXPECT_EQ(ReadFile(tool.local("copy.bin")), Bytes(SIZE, 9));
}

}  // namespace
