// The virtual phone's file system command on its own: each sub-command's
// answer to good and bad payloads.
#include <algorithm>
#include <gtest/gtest.h>

#include <memory>

#include "phone/phone_file_system.h"
#include "support/fs_fixture.h"

namespace {

// Builds a payload of four bytes whose last holds the sub-command, followed by its arguments:
// Sub(0x04) is {0,0,0,4}.
std::vector<uint8_t> Sub(uint8_t value, std::vector<uint8_t> rest = {}) {
    std::vector<uint8_t> p = {0, 0, 0, value};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// Writes w high byte first, then the name's bytes with no terminator: Word(3, "abc") is
// {0,0,0,3,'a','b','c'}.
std::vector<uint8_t> Word(uint32_t w, const std::string& name = "") {
    std::vector<uint8_t> out(4 + name.size());
    out[0] = static_cast<uint8_t>(w >> 24);
    out[1] = static_cast<uint8_t>(w >> 16);
    out[2] = static_cast<uint8_t>(w >> 8);
    out[3] = static_cast<uint8_t>(w);
    std::copy(name.begin(), name.end(), out.begin() + 4);
    return out;
}

// The path's bytes alone, with no terminating zero.
std::vector<uint8_t> Name(const std::string& name) { return std::vector<uint8_t>(name.begin(), name.end()); }

const PhoneReply kOk = PhoneReply::Data({0, 0});
const PhoneReply kFailed = PhoneReply::Data({1});

struct Step {
    const char* what;
    std::vector<uint8_t> payload;
    PhoneReply reply;
};

// Compares each step's reply class and data only; the trace names the step that failed.
void ExpectReplies(PhoneFileSystem& fs, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const PhoneReply r = fs.answer(s.payload);
        EXPECT_EQ(r.replyClass, s.reply.replyClass);
        EXPECT_EQ(r.data, s.reply.data);
    }
}

// All steps run in order on one PhoneFileSystem, and each depends on the open file, the position
// and the entries left by the steps before it.
TEST(PhoneFileSystemTest, AnswersEverySubCommand) {
    auto storage = std::make_shared<PhoneStorage>();
    PhoneFileSystem fs(storage);
    // Writing "abc", seeking to 1 and reading 10 gives "bc", the two bytes left; -3 from the end
    // of a 3-byte file lands at 0, so a further -1 from the current position falls before the
    // start.
    ExpectReplies(fs, {
        {"read with no file open", Sub(0x01, Word(4)), PhoneReply::Data({})},
        {"write with no file open", Sub(0x02, Word(1, "x")), kFailed},
        {"seek with no file open", Sub(0x03, Concat({Word(0), {0}})), kFailed},
        {"close with no file open", Sub(0x04), kFailed},
        {"create", Sub(0x00, Word(0x20, "/a/f")), kOk},
        {"a second create", Sub(0x00, Word(0, "/a/g")), kFailed},
        {"write", Sub(0x02, Word(3, "abc")), kOk},
        {"write whose count is not its data", Sub(0x02, Word(4, "abc")), kFailed},
        {"seek from the start", Sub(0x03, Concat({Word(1), {0}})), kOk},
        {"read", Sub(0x01, Word(10)), PhoneReply::Data(Name("bc"))},
        {"read at the end", Sub(0x01, Word(10)), PhoneReply::Data({})},
        {"seek back from the end", Sub(0x03, Concat({Word(static_cast<uint32_t>(-3)), {2}})), kOk},
        {"seek before the start", Sub(0x03, Concat({Word(static_cast<uint32_t>(-1)), {1}})), kFailed},
        {"seek mode 3", Sub(0x03, Concat({Word(0), {3}})), kFailed},
        {"delete the open file", Sub(0x05, Name("/a/f")), kFailed},
        {"close", Sub(0x04), kOk},
        {"volumes", Sub(0x0A), PhoneReply::Data({0, '/', 0, 'a', 0, '/', 0, 0, 0, '/', 0, 'c', 0, '/', 0, 0})},
        {"free space of /a/", Sub(0x0B, {0, 7, 0, '/', 0, 'a', 0, '/', 0, 0}),
         PhoneReply::Data({0x00, 0xFF, 0xFF, 0xFD})},
        {"free space of /b/", Sub(0x0B, {0, 7, 0, '/', 0, 'b', 0, '/', 0, 0}), kFailed},
        {"mkdir", Sub(0x0E, Word(0, "/c/d")), kOk},
        {"mkdir again", Sub(0x0E, Word(0, "/c/d")), kFailed},
        {"mkdir over a file", Sub(0x0E, Word(0, "/a/f")), kFailed},
        {"create over a directory", Sub(0x00, Word(0, "/c/d")), kFailed},
        {"search every entry", Sub(0x07), PhoneReply::Data({0, 2})},
        {"search without the mark", Sub(0x07, {0, '/', 0, 0}), PhoneReply::Data({0, 0})},
        {"rmdir of a file", Sub(0x0F, Word(0, "/a/f")), kFailed},
        {"delete", Sub(0x05, Name("/a/f")), kOk},
        {"delete again", Sub(0x05, Name("/a/f")), kFailed},
        {"rmdir", Sub(0x0F, Word(0, "/c/d")), kOk},
        {"rmdir of a volume", Sub(0x0F, Word(0, "/c/")), kFailed},
        {"unknown sub-command", Sub(0x06), PhoneReply::BadParameter()},
        {"no sub-command", {0, 0}, PhoneReply::BadParameter()},
        {"create without a name", Sub(0x00, Word(0)), kFailed},
    });
}

// Every path is checked for both a file and a directory, and none may be created.
TEST(PhoneFileSystemTest, RefusesPathsOutsideItsVolumes) {
    PhoneStorage storage;
    for (const char* path : {"/a/../x", "/a/./x", "/a//x", "/a/x//", "/b/x", "a/x", "/a/", "/a/x\\y",
                             "/a/\0x"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(storage.createFile(path));
        EXPECT_FALSE(storage.makeDirectory(path));
    }
    // "/a/" plus 257 characters is 260 bytes, too long; 256 characters make 259, which is
    // accepted.
    EXPECT_FALSE(storage.createFile("/a/" + std::string(257, 'n'))) << "260 bytes: no room for the listing's zero";
    EXPECT_TRUE(storage.createFile("/a/" + std::string(256, 'n')));
    // The trailing slash is removed, so a file named /a/dir is created rather than a directory.
    EXPECT_TRUE(storage.createFile("/a/dir/")) << "one last slash is taken off";
    EXPECT_TRUE(storage.isFile("/a/dir"));
    // Only the 256-character file and /a/dir exist after all the refusals.
    EXPECT_TRUE(storage.entries().size() == 2u);
}

TEST(PhoneFileSystemTest, HandsOutTheSelectionInBatchesOf268ByteEntries) {
    auto storage = std::make_shared<PhoneStorage>();
    // A 300-byte file with attribute 0x0021, alongside two empty files.
    ASSERT_TRUE(storage->putFile("/a/x.mp3", std::vector<uint8_t>(300, 1), 0x0021));
    ASSERT_TRUE(storage->putFile("/a/y.mp3", {}));
    ASSERT_TRUE(storage->putFile("/a/z.jpg", {}));
    PhoneFileSystem fs(storage);
    // Each fetch then returns at most one entry.
    fs.setListBatch(1);
    // The selection, /a/ with the pattern *.mp3, counts 2: x.mp3 and y.mp3 but not z.jpg.
    ASSERT_EQ(fs.answer(Sub(0x07, {0, '/', 0, 'a', 0, '/', 0xFF, 0xFE, 0, '*', 0, '.', 0, 'm', 0, 'p', 0, '3', 0, 0}))
                  .data,
              Bytes({0, 2}));
    // Each fetch answers a four-byte header followed by one 268-byte entry.
    const PhoneReply first = fs.answer(Sub(0x08, {3}));
    ASSERT_EQ(first.data.size(), 4u + 268u);
    // The entry's name starts after the header and ends at its zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data.data()) + 4), "/a/x.mp3");
    // The last eight bytes hold the attribute 0x21 and then the size 300, which is 0x012C.
    EXPECT_EQ(std::vector<uint8_t>(first.data.end() - 8, first.data.end()), Bytes({0, 0, 0, 0x21, 0, 0, 1, 0x2C}));
    EXPECT_EQ(fs.answer(Sub(0x08, {3})).data.size(), 4u + 268u);
    // Once both entries have been handed out, the answer is the four-byte header with no entry.
    EXPECT_EQ(fs.answer(Sub(0x08, {3})).data, Bytes({0, 0, 0, 0})) << "spent";
}

TEST(PhoneFileSystemTest, PatternMatching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"*", "", true},           {"*", "a/b", true},        {"*.mp3", "x/y.mp3", true},
        {"*.mp3", "y.MP3", false}, {"*a*b", "xaxb", true},    {"*a*b", "xab/", false},
        {"a*", "a", true},         {"a", "ab", false},        {"**x", "x", true},
    };
    // Matching is case-sensitive, lets '*' cross '/', and must cover the whole text: "xab/" fails
    // because the text goes on past the final b.
    for (const auto& c : cases) EXPECT_EQ(PhonePatternMatches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
