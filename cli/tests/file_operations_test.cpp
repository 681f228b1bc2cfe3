// The everyday file operations end to end: rm -r, mv, and the pipes through
// standard input and output.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 512 + seed) & 0xFF);
    return bytes;
}

// Every file and folder below `folder` (folders with a closing '/'), with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_directory()) tree[name + "/"] = "";
        else tree[name] = ReadFile(entry.path());
    }
    return tree;
}

class FileOperationsTest : public ::testing::Test {
protected:
    ToolRun ok(const std::vector<std::string>& args) {
        ToolRun run = tool.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }
    void local(const std::string& path, const std::string& bytes) {
        fs::create_directories(tool.local(path).parent_path());
        WriteFile(tool.local(path), bytes);
    }
    fs::path onPhone(const std::string& path) const { return tool.phoneFolder() / path.substr(1); }
    // A tree on the phone at /a/t: files of several sizes, nested and empty folders.
    void phoneTree() {
        local("t/one.bin", Bytes(3000, 1));
        local("t/sub/two.bin", Bytes(1, 2));
        local("t/sub/deeper/three.bin", Bytes(0, 3));
        fs::create_directories(tool.local("t/empty"));
        ok({"put", "-r", "t", "/a/"});
    }

    ToolRunner tool;
};

TEST_F(FileOperationsTest, RemoveRecursiveTakesTheWholeTree) {
    phoneTree();
    ok({"rm", "-r", "/a/t"});
    EXPECT_FALSE(fs::exists(onPhone("/a/t")));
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
    EXPECT_EQ(ReadFile(onPhone("/a/t/sub/deeper/three.bin")), "");
}

}  // namespace
