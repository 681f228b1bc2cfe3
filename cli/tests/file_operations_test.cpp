// The everyday file operations end to end: rm -r, mv, and the pipes through
// standard input and output.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Builds a repeatable, seed-dependent pattern in which byte i is (i*37 + i/512 + seed) & 0xFF. The
// i/512 term moves the pattern on every 512 bytes, so it does not simply repeat every 256 bytes.
// For example, with seed 1, byte 0 is 1 and byte 512 is (18944 + 1 + 1) & 0xFF = 2.
std::string Bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 512 + seed) & 0xFF);
    return bytes;
}

// Every file and folder below `folder` (folders with a closing '/'), with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    // Keys are paths relative to the folder, and std::map keeps them sorted, so two trees compare
    // equal no matter what order the directory walk gives.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        // Folders are stored with a trailing '/' and no bytes, so an empty folder that goes
        // missing, such as t/empty, still makes the comparison fail.
        if (entry.is_directory()) tree[name + "/"] = "";
        else tree[name] = ReadFile(entry.path());
    }
    return tree;
}

// gtest builds a new fixture for each test, so every test starts with its own ToolRunner.
class FileOperationsTest : public ::testing::Test {
protected:
    // Uses EXPECT rather than ASSERT and still returns the run, so a failed command is reported
    // while the test goes on checking its output.
    ToolRun ok(const std::vector<std::string>& args) {
        ToolRun run = tool.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }
    // Creates the parent folders first, so nested paths such as t/sub/deeper/three.bin can be
    // written in one call.
    void local(const std::string& path, const std::string& bytes) {
        fs::create_directories(tool.local(path).parent_path());
        WriteFile(tool.local(path), bytes);
    }
    // Drops the leading '/' because appending an absolute path with std::filesystem's operator/
    // would replace phoneFolder() rather than extend it.
    fs::path onPhone(const std::string& path) const { return tool.phoneFolder() / path.substr(1); }
    // A tree on the phone at /a/t: files of several sizes, nested and empty folders.
    void phoneTree() {
        // Covers a multi-kilobyte file, a single byte and an empty file at increasing depth.
        local("t/one.bin", Bytes(3000, 1));
        local("t/sub/two.bin", Bytes(1, 2));
        local("t/sub/deeper/three.bin", Bytes(0, 3));
        fs::create_directories(tool.local("t/empty"));
        // The trailing '/' puts the tree inside /a, so it lands at /a/t.
        ok({"put", "-r", "t", "/a/"});
    }

    ToolRunner tool;
};

TEST_F(FileOperationsTest, RemoveRecursiveTakesTheWholeTree) {
    phoneTree();
    ok({"rm", "-r", "/a/t"});
    EXPECT_FALSE(fs::exists(onPhone("/a/t")));
    // /a/mobile is a folder, so rm without -r must fail; the check on the next line confirms its
    // contents survive.
    const ToolRun without = tool.run({"rm", "/a/mobile"});
    EXPECT_NE(without.status, 0);
    EXPECT_TRUE(fs::exists(onPhone("/a/mobile/picture"))) << "rm without -r leaves a folder";

    struct Refused {
        const char* path;
        const char* message;
    };
    for (const Refused& refused : {Refused{"/a", "a volume"}, Refused{"/a/nothing", "no such file on the phone"}}) {
        const ToolRun run = tool.run({"rm", "-r", refused.path});
        EXPECT_NE(run.status, 0) << refused.path;
        EXPECT_NE(run.err.find(refused.message), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::exists(onPhone("/a/mobile/picture")));
}

TEST_F(FileOperationsTest, MoveRenamesFilesAndTrees) {
    phoneTree();
    const auto before = Tree(onPhone("/a/t"));

    ok({"mv", "/a/t/one.bin", "/a/t/renamed.bin"});
    EXPECT_FALSE(fs::exists(onPhone("/a/t/one.bin")));
    EXPECT_EQ(ReadFile(onPhone("/a/t/renamed.bin")), Bytes(3000, 1));

    ok({"mv", "/a/t/renamed.bin", "/a/t/sub"});  // into a folder that is there
    EXPECT_EQ(ReadFile(onPhone("/a/t/sub/renamed.bin")), Bytes(3000, 1));
    ok({"mv", "/a/t/sub/renamed.bin", "/a/t/one.bin"});

    ok({"mv", "/a/t", "/c/moved"});  // a tree, to another volume
    EXPECT_FALSE(fs::exists(onPhone("/a/t")));
    EXPECT_EQ(Tree(onPhone("/c/moved")), before);
}

TEST_F(FileOperationsTest, MoveReplacesAFileAndRefusesWhatCannotBe) {
    phoneTree();
    // Moving onto an existing file replaces that file's bytes with the source's single byte.
    ok({"mv", "/a/t/sub/two.bin", "/a/t/one.bin"});
    EXPECT_EQ(ReadFile(onPhone("/a/t/one.bin")), Bytes(1, 2));
    EXPECT_FALSE(fs::exists(onPhone("/a/t/sub/two.bin")));

    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    const Refused cases[] = {
        {{"mv", "/a/t", "/a/t/sub/inside"}, "cannot be moved into itself"},
        {{"mv", "/a/nothing", "/a/else"}, "no such file on the phone"},
        {{"mv", "/a", "/c/x"}, "a volume"},
    };
    for (const Refused& refused : cases) {
        const ToolRun run = tool.run(refused.args);
        EXPECT_NE(run.status, 0) << refused.args[1];
        EXPECT_NE(run.err.find(refused.message), std::string::npos) << run.err;
    }
    // The untouched empty file shows that the refused move into itself left the tree as it was.
    EXPECT_EQ(ReadFile(onPhone("/a/t/sub/deeper/three.bin")), "");
}

// get FILE - and put - FILE carry the bytes through the pipes unchanged, as
// cmp compares them.
TEST_F(FileOperationsTest, StandardInputAndOutputCarryTheBytes) {
    // Sizes 0 and 1 are the edge cases; 70001 is a large size that is not a power of two.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{70001}}) {
        SCOPED_TRACE(size);
        std::string bytes = Bytes(size, 4);
        if (size > 0) bytes[0] = '\x1a';  // the byte a text-mode stream stops at
        local("in.bin", bytes);
        // The local file is fed to the tool as its standard input.
        const ToolRun put = tool.runWithInput({"put", "--verify", "-", "/a/piped.bin"}, tool.local("in.bin"));
        ASSERT_EQ(put.status, 0) << put.err;
        EXPECT_EQ(put.out, "- -> /a/piped.bin (" + std::to_string(size) + " bytes, verified)\n");
        ok({"get", "/a/piped.bin", "-"});
        // The tool's standard output is captured in scratch()/stdout; cmp exits 0 only when the
        // two files are identical.
        const std::string cmp = "cmp '" + tool.local("in.bin").string() + "' '" + (tool.scratch() / "stdout").string() + "'";
        EXPECT_EQ(std::system(cmp.c_str()), 0);
    }
    // A folder cannot be written to standard output: the tool exits with 2 and writes nothing
    // there.
    const ToolRun folder = tool.run({"get", "/a/mobile", "-"});
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.out, "");
}

// A '*' or '?' in a phone name is named with a backslash before it; without
// one it is a wildcard within the name.
TEST_F(FileOperationsTest, ABackslashNamesALiteralWildcard) {
    local("star.txt", "star");
    local("x.txt", "x");
    ok({"put", "star.txt", "/a/st*r.txt"});
    ok({"put", "x.txt", "/a/stXr.txt"});
    // The escaped '*' matches only the literal name, so the output is "star" and never "x".
    EXPECT_EQ(ok({"get", "/a/st\\*r.txt", "-"}).out, "star");
    // Unescaped, '*' matches both names, so both files arrive.
    ok({"get", "/a/st*r.txt", "both/"});
    EXPECT_EQ(Tree(tool.local("both")), (std::map<std::string, std::string>{{"st*r.txt", "star"}, {"stXr.txt", "x"}}));
}

struct OverwriteCase {
    const char* flag;
    std::vector<std::string> extra;
    // After "put" of same.txt (same bytes), size.txt (other size), content.txt
    // (same size, other bytes) and new.txt over the phone's copies: which were copied.
    std::vector<std::string> copied;
};

TEST_F(FileOperationsTest, NoClobberAndUpdateChooseWhatIsCopied) {
    // -u notices a difference in size (size.txt) but not in bytes of equal length (content.txt)
    // unless --checksum is also given; --verify copies all four files.
    const OverwriteCase cases[] = {
        {"-n", {}, {"new.txt"}},
        {"-u", {}, {"new.txt", "size.txt"}},
        {"-u", {"--checksum"}, {"content.txt", "new.txt", "size.txt"}},
        {"--verify", {}, {"content.txt", "new.txt", "same.txt", "size.txt"}},
    };
    for (const OverwriteCase& overwrite : cases) {
        SCOPED_TRACE(std::string(overwrite.flag) + (overwrite.extra.empty() ? "" : " --checksum"));
        for (const char* name : {"same.txt", "size.txt", "content.txt"}) local(std::string("old/") + name, "0123456789");
        ok({"put", "-r", "old", "/a/"});
        // Removing the folder and putting it again restores the three ten-byte files that the
        // previous case may have overwritten.
        ok({"rm", "-r", "/a/old"});  // a fresh copy of the old files each case
        ok({"put", "-r", "old", "/a/"});
        local("new/same.txt", "0123456789");
        // Nine bytes against the phone's ten, while content.txt keeps ten bytes but changes every
        // one of them.
        local("new/size.txt", "012345678");
        local("new/content.txt", "abcdefghij");
        local("new/new.txt", "new");
        std::vector<std::string> args = {"put", "--json", overwrite.flag};
        args.insert(args.end(), overwrite.extra.begin(), overwrite.extra.end());
        for (const char* name : {"content.txt", "new.txt", "same.txt", "size.txt"}) args.push_back(std::string("new/") + name);
        args.push_back("/a/old/");
        const ToolRun run = ok(args);
        const auto summary = nlohmann::json::parse(run.out);
        std::vector<std::string> copied;
        // substr(7) strips the seven characters of "/a/old/", which leaves only the file name.
        for (const auto& copy : summary["copied"]) copied.push_back(copy["to"].get<std::string>().substr(7));
        EXPECT_EQ(copied, overwrite.copied);
        // Every file is reported exactly once, either as copied or as skipped.
        EXPECT_EQ(summary["copied"].size() + summary["skipped"].size(), 4u);
        for (const auto& name : overwrite.copied) EXPECT_EQ(ReadFile(onPhone("/a/old/" + name)), ReadFile(tool.local("new/" + name)));
        fs::remove_all(tool.local("new"));
    }
}

TEST_F(FileOperationsTest, QuietSaysNothing) {
    local("q.txt", "quiet");
    // Both the short and the long quiet flag are checked: the four streams must be empty, yet the
    // file must still make the round trip.
    const ToolRun put = ok({"put", "-q", "q.txt", "/a/q.txt"});
    const ToolRun get = ok({"get", "--quiet", "/a/q.txt", "back.txt"});
    EXPECT_EQ(put.out + put.err + get.out + get.err, "");
    EXPECT_EQ(ReadFile(tool.local("back.txt")), "quiet");
}

}  // namespace
