// Many files and many commands on one connection: multi-file and recursive
// transfers, patterns on phone paths, failures in the middle of a transfer,
// batches of commands.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Bytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    // Fills the string with byte (i*131 + seed*29 + 7) & 0xFF, so seeds give different contents.
    // For seed 1, the first two bytes are 36 and 167.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 29 + 7) & 0xFF);
    return bytes;
}

// diff -r between two local folders: 0 when both hold the same files and folders.
int DiffTrees(const fs::path& a, const fs::path& b) {
    // The paths are wrapped in single quotes for the shell, and diff's report goes to stderr,
    // where a failing test shows it. diff exits 0 for identical trees and 1 for differences; a
    // shell that did not exit normally gives -1 here.
    const std::string command = "diff -r '" + a.string() + "' '" + b.string() + "' >&2";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Phone paths that `ls -R --json PREFIX` lists.
std::vector<std::string> PhoneNames(ToolRunner& tool, const std::string& prefix) {
    // A listing that fails still reaches json::parse, after the status check has recorded the
    // failure.
    const ToolRun run = tool.run({"ls", "-R", "--json", prefix});
    EXPECT_EQ(run.status, 0) << run.err;
    const json listing = json::parse(run.out);
    std::vector<std::string> names;
    // Names are kept in the order the tool lists them, so callers compare against a list in that
    // order.
    for (const json& entry : listing["entries"]) names.push_back(entry["name"]);
    return names;
}

class MultiTest : public ::testing::Test {
protected:
    ToolRunner tool;

    // A tree of files of several sizes, nested folders and an empty one.
    void MakeTree(const fs::path& root) {
        // Leaves an empty folder and an empty file in the tree, so copies must keep both. File
        // sizes of 1025, 3000 and 2048 bytes are not all multiples of one size.
        fs::create_directories(root / "songs" / "old");
        fs::create_directories(root / "empty");
        WriteFile(root / "readme.txt", "a tree\n");
        WriteFile(root / "zero.bin", "");
        WriteFile(root / "songs" / "one.mid", Bytes(1025, 1));
        WriteFile(root / "songs" / "two.mid", Bytes(3000, 2));
        WriteFile(root / "songs" / "old" / "three.mid", Bytes(2048, 3));
    }
};

// --- several files and folders ---------------------------------------------------

TEST_F(MultiTest, RecursiveRoundTripGivesTheSameTree) {
    // The put prints one "source -> destination (N bytes)" line per file. The trailing slash on
    // /a/mobile/ puts the tree inside that folder.
    MakeTree(tool.local("tree"));
    const ToolRun put = tool.run({"put", "-r", "tree", "/a/mobile/"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("tree/songs/old/three.mid -> /a/mobile/tree/songs/old/three.mid (2048 bytes)\n"),
              std::string::npos)
        << put.out;

    // Into a folder that does not exist yet: it becomes the copy.
    const ToolRun get = tool.run({"get", "-r", "/a/mobile/tree", "back"});
    // Because "back" did not exist, it becomes the copy of tree itself, not a folder holding tree.
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(DiffTrees(tool.local("tree"), tool.local("back")), 0);
    // The empty folder must be recreated on the way back.
    EXPECT_TRUE(fs::is_directory(tool.local("back/empty")));

    // A second put replaces every file whole: shorter files leave no old tail.
    WriteFile(tool.local("tree/songs/two.mid"), "short");
    // Here "again/" ends in a slash, so the copy lands at again/tree. This differs from "back"
    // above.
    ASSERT_EQ(tool.run({"put", "-r", "tree", "/a/mobile/"}).status, 0);
    ASSERT_EQ(tool.run({"get", "-r", "/a/mobile/tree", "again/"}).status, 0);
    EXPECT_EQ(DiffTrees(tool.local("tree"), tool.local("again/tree")), 0);
}

TEST_F(MultiTest, AGetIntoAFolderNeverWritesThroughALinkInIt) {
    MakeTree(tool.local("tree"));
    ASSERT_EQ(tool.run({"put", "-r", "tree", "/a/mobile/"}).status, 0);
    // Inside the destination, the folder the phone's "songs" would fill is a
    // link to a folder elsewhere.
    fs::create_directories(tool.local("elsewhere"));
    fs::create_directories(tool.local("back/tree"));
    // The destination's songs folder is a symbolic link to a folder outside the destination.
    fs::create_directory_symlink(tool.local("elsewhere"), tool.local("back/tree/songs"));

    const ToolRun get = tool.run({"get", "-r", "/a/mobile/tree", "back/"});
    // The whole get is refused before any file is written: the linked folder stays empty and even
    // readme.txt, outside the link, is not created.
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find("tree/songs is a link; links in a destination folder are not followed; nothing copied"),
              std::string::npos)
        << get.err;
    EXPECT_TRUE(fs::is_empty(tool.local("elsewhere")));
    EXPECT_FALSE(fs::exists(tool.local("back/tree/readme.txt")));
}

TEST_F(MultiTest, SeveralFilesIntoANewFolderAndBack) {
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    fs::create_directories(tool.local("out"));
    for (size_t i = 0; i < names.size(); ++i) WriteFile(tool.local("out/" + names[i]), Bytes(700 * i + 1, int(i)));
    // The last argument is a phone folder that does not exist yet, and all three files go into it.
    const ToolRun put = tool.run({"put", "out/a.bin", "out/b.bin", "out/c.bin", "/a/mobile/many"});
    ASSERT_EQ(put.status, 0) << put.err;
    // The recursive listing names the new folder itself first, then its files.
    EXPECT_EQ(PhoneNames(tool, "/a/mobile/many"),
              (std::vector<std::string>{"/a/mobile/many", "/a/mobile/many/a.bin", "/a/mobile/many/b.bin",
                                        "/a/mobile/many/c.bin"}));
    // The pattern takes every file in the folder, and "in/" is created to hold them. diff then
    // compares it with the source folder.
    const ToolRun get = tool.run({"get", "/a/mobile/many/*", "in/"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(DiffTrees(tool.local("out"), tool.local("in")), 0);
}

TEST_F(MultiTest, DryRunListsAndCopiesNothing) {
    MakeTree(tool.local("tree"));
    const ToolRun put = tool.run({"put", "-r", "--dry-run", "tree", "/a/mobile/"});
    ASSERT_EQ(put.status, 0) << put.err;
    // A dry run still reports the folders it would make and each copy with its size.
    EXPECT_NE(put.out.find("would create folder /a/mobile/tree/songs/old\n"), std::string::npos) << put.out;
    EXPECT_NE(put.out.find("would copy tree/songs/two.mid -> /a/mobile/tree/songs/two.mid (3000 bytes)\n"),
              std::string::npos)
        << put.out;
    // Nothing appears on the phone after the dry put.
    EXPECT_TRUE(PhoneNames(tool, "/a/mobile/tree").empty());

    const ToolRun get = tool.run({"get", "-r", "--dry-run", "/a/mobile/picture", "pics"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_NE(get.out.find("would copy /a/mobile/picture/sunset.jpg -> pics/sunset.jpg (49152 bytes)\n"),
              std::string::npos)
        << get.out;
    // A dry get does not even create the local destination folder.
    EXPECT_FALSE(fs::exists(tool.local("pics")));
}

// --- patterns on phone paths ---------------------------------------------------------

TEST_F(MultiTest, PatternsMatchWithinANameOnly) {
    struct Case {
        const char* pattern;
        // Local names in the order the dry run prints them.
        std::vector<std::string> copied;  // the local names, in order
    };
    const Case cases[] = {
        {"/a/mobile/picture/*.jpg", {"contact_anna.jpg", "sunset.jpg"}},
        {"/a/mobile/*/*.jad", {"chess.jad", "snake.jad"}},
        {"/a/mobile/audio/?otify.mp3", {"notify.mp3"}},
        {"/a/mobile/kjava/s*.ja?", {"snake.jad", "snake.jar"}},
        {"/a/mobile/*.jpg", {}},  // '*' does not reach into folders
    };
    for (const Case& c : cases) {
        // --dry-run prints the matches without copying, so every case runs against the same phone
        // contents.
        const ToolRun run = tool.run({"get", "--dry-run", c.pattern, "pics/"});
        std::vector<std::string> copied;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const auto arrow = line.find(" -> pics/");
            // The name starts 9 characters after the arrow, the length of " -> pics/", and ends at
            // the next space, before the size. For "... -> pics/sunset.jpg (49152 bytes)" this
            // gives "sunset.jpg".
            if (arrow != std::string::npos) copied.push_back(line.substr(arrow + 9, line.find(' ', arrow + 4) - arrow - 9));
        }
        EXPECT_EQ(copied, c.copied) << c.pattern << "\n" << run.out;
        // A pattern that matches nothing makes the run fail with status 1 and a "no match"
        // message.
        EXPECT_EQ(run.status, c.copied.empty() ? 1 : 0) << c.pattern << run.err;
        if (c.copied.empty()) {
            EXPECT_NE(run.err.find("no match on the phone"), std::string::npos) << run.err;
        }
    }
    // Relative to nothing but the root: "a/mobile/..." is "/a/mobile/...".
    const ToolRun get = tool.run({"get", "a/mobile/picture/*.gif", "pics/"});
    ASSERT_EQ(get.status, 0) << get.err;
    // Only the .gif in the picture folder matches, and it is copied whole at 6144 bytes.
    EXPECT_EQ(fs::file_size(tool.local("pics/wallpaper.gif")), 6144u);
}

// --- a failure in the middle ---------------------------------------------------------

TEST_F(MultiTest, AFailingFileIsNamedAndTheRestGoOn) {
    WriteFile(tool.local("a.bin"), Bytes(1500, 1));
    WriteFile(tool.local("c.bin"), Bytes(1500, 3));
    // The missing source is named with the system's error text. The summary counts failures and
    // names them, and the other two files are still copied.
    const ToolRun put = tool.run({"put", "a.bin", "missing.bin", "c.bin", "/a/x/"});
    EXPECT_EQ(put.status, 1);
    EXPECT_NE(put.err.find("corvane: put: missing.bin: No such file or directory\n"), std::string::npos) << put.err;
    EXPECT_NE(put.err.find("corvane: put: 1 of 3 failed: missing.bin\n"), std::string::npos) << put.err;
    EXPECT_EQ(PhoneNames(tool, "/a/x/"), (std::vector<std::string>{"/a/x/a.bin", "/a/x/c.bin"}));

    // The get side: a folder in the way of one file.
    fs::create_directories(tool.local("pics/sunset.jpg"));
    const ToolRun get = tool.run({"get", "/a/mobile/picture/*", "pics/"});
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find("/a/mobile/picture/sunset.jpg"), std::string::npos) << get.err;
    EXPECT_NE(get.err.find("get: 1 of 3 failed: /a/mobile/picture/sunset.jpg\n"), std::string::npos) << get.err;
    EXPECT_EQ(fs::file_size(tool.local("pics/contact_anna.jpg")), 3089u);
    EXPECT_EQ(fs::file_size(tool.local("pics/wallpaper.gif")), 6144u);

    // A file in the way of the folder: nothing is copied, each failure names the
    // file asked for (not a temporary name) and the summary still ends the run.
    WriteFile(tool.local("f"), "f");
    // The destination "f/sub/" cannot be created because "f" is a file. That counts the folder and
    // all three files as failures, 4 of 4, with the folder first in the summary.
    const ToolRun blocked = tool.run({"get", "/a/mobile/picture/*", "f/sub/"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("get: f/sub/sunset.jpg: "), std::string::npos) << blocked.err;
    // No temporary ".corvane-" name appears in any message.
    EXPECT_EQ(blocked.err.find(".corvane-"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("get: 4 of 4 failed: f/sub/, "), std::string::npos) << blocked.err;
}

TEST_F(MultiTest, FailFastStopsAtTheFirstFailure) {
    WriteFile(tool.local("a.bin"), "a");
    WriteFile(tool.local("c.bin"), "c");
    // With --fail-fast the run stops at the first failure and prints no "N of M failed" summary.
    const ToolRun put = tool.run({"put", "--fail-fast", "a.bin", "missing.bin", "c.bin", "/a/x/"});
    EXPECT_EQ(put.status, 1);
    EXPECT_NE(put.err.find("corvane: put: missing.bin: No such file or directory\n"), std::string::npos) << put.err;
    EXPECT_EQ(put.err.find("of 3 failed"), std::string::npos) << put.err;
    // The sources that gave nothing are found before anything is copied.
    EXPECT_TRUE(PhoneNames(tool, "/a/x/").empty());
}

// --- batches -----------------------------------------------------------------------

TEST_F(MultiTest, ABatchOfFiftyOperationsOnOneConnection) {
    // A flag of one line is not kept for the next.
    std::string script = "# fifty operations\n\nmkdir /a/mobile/batch\ncd /a/mobile/batch\nput --dry-run f0.bin ./\n";
    // Counts the lines that are operations: mkdir, cd and the dry put. The comment and the blank
    // line are not operations.
    int operations = 3;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteFile(tool.local(name), Bytes(100 + 97 * i, i));
        script += "put " + name + " ./\n";                          // relative to the current folder
        // Single quotes keep "back fN.bin", space included, as one word. The trailing "# quoted"
        // is a comment on that line.
        script += "get '" + name + "' 'back " + name + "'  # quoted\n";
        script += "ls " + name + "\n";
        operations += 3;
    }
    for (int i = 0; i < 12; i += 2) {
        script += "rm f" + std::to_string(i) + ".bin\n";
        ++operations;
    }
    script += "cd ..\npwd\n";
    operations += 2;
    // 3 + 12*3 + 6 removals + 2 = 47, and the three lines below bring the total to fifty.
    ASSERT_EQ(operations, 47);
    script += "df\ncmd 0x0FFE 4869\nseem read 0032_0001 0 2\n";
    operations += 3;
    WriteFile(tool.local("fifty.txt"), script);

    const ToolRun run = tool.run({"batch", "fifty.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        // Each file that went up and came back down is byte for byte what was written.
        EXPECT_EQ(ReadFile(tool.local("back " + name)), Bytes(100 + 97 * i, i)) << name;
    }
    std::vector<std::string> left;
    // The even-numbered files were removed, leaving the six odd ones. Sorting gives byte order:
    // f1.bin, f11.bin, f3.bin and so on, as the listing is expected to give them.
    for (int i = 1; i < 12; i += 2) left.push_back("/a/mobile/batch/f" + std::to_string(i) + ".bin");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(PhoneNames(tool, "/a/mobile/batch/"), left);
    // pwd after "cd .." from /a/mobile/batch prints /a/mobile on a line of its own.
    EXPECT_NE(run.out.find("\n/a/mobile\n"), std::string::npos) << run.out;
    // The output must also hold "|Hi|", showing the lines after pwd ran in the same batch.
    EXPECT_NE(run.out.find("|Hi|"), std::string::npos) << run.out;
}

TEST_F(MultiTest, ABatchStopsAtTheFirstFailureWithItsStatus) {
    struct Case {
        std::vector<std::string> extra;  // options after "batch"
        std::string script;
        int status;
        bool lastRan;  // the mkdir of the last line
    };
    const Case cases[] = {
        {{}, "mkdir /a/one\nrm /a/none.bin\nmkdir /a/last\n", 1, false},
        {{"--keep-going"}, "mkdir /a/one\nrm /a/none.bin\nmkdir /a/last\n", 1, true},
        {{}, "mkdir /a/one\nls --bogus\nmkdir /a/last\n", 2, false},
        {{"--keep-going"}, "ls --bogus\nrm /a/none.bin\nmkdir /a/last\n", 2, true},
        {{}, "mkdir /a/one\nget 'open quote\nmkdir /a/last\n", 2, false},
        {{}, "mkdir /a/one\nshell\nmkdir /a/last\n", 2, false},  // no shell inside a batch
        {{}, "  # only a comment\nmkdir /a/last\n", 0, true},
        // A NUL would cut the word: "mkdir /a/x" would run. Refused, as every control byte.
        {{"--keep-going"}, std::string("mkdir /a/one\nmkdir /a/x\0.bak\nmkdir /a/last\n", 43), 2, true},
        {{}, "mkdir /a/one\nmkdir /a/\x1b[2Jx\nmkdir /a/last\n", 2, false},
    };
    for (const Case& c : cases) {
        ToolRunner fresh;
        // A fresh ToolRunner per case gives each script an untouched phone.
        WriteFile(fresh.local("script.txt"), c.script);
        std::vector<std::string> args{"batch"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("script.txt");
        const ToolRun run = fresh.run(args);
        EXPECT_EQ(run.status, c.status) << c.script << run.err;
        EXPECT_EQ(PhoneNames(fresh, "/a/last").size(), c.lastRan ? 1u : 0u) << c.script << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("corvane: batch: script.txt line 2: failed"), std::string::npos) << run.err;
        }
        // No case may create /a/x, whether through the NUL-cut word or any other line.
        EXPECT_TRUE(PhoneNames(fresh, "/a/x").empty()) << "a line with a control byte ran: " << run.err;
    }
}

TEST_F(MultiTest, ABatchFileThatIsNotARegularFileIsRefused) {
    fs::create_directory(tool.local("folder"));
    const ToolRun run = tool.run({"batch", "folder"});  // a folder read as no lines ran nothing, exit 0
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("folder is not a regular file"), std::string::npos) << run.err;
}

TEST_F(MultiTest, ABatchFromStandardInput) {
    WriteFile(tool.local("commands.txt"), "mkdir /a/from_stdin\npwd\n");
    // "-" makes batch read its lines from standard input, here the file's contents.
    const ToolRun run = tool.runWithInput({"batch", "-"}, tool.local("commands.txt"));
    ASSERT_EQ(run.status, 0) << run.err;
    // mkdir prints nothing and pwd prints "/", so a batch starts at the phone's root.
    EXPECT_EQ(run.out, "/\n");
    EXPECT_EQ(PhoneNames(tool, "/a/from_stdin").size(), 1u);
}

}  // namespace
