// The session's and the transfers' rules on their own: phone paths typed
// relative to a current folder, patterns, and command lines split into words.
#include <gtest/gtest.h>


#include "session/command_words.h"
#include "session/phone_paths.h"
#include "shell/completion.h"
#include "transfers/glob.h"

namespace {

TEST(PhonePaths, ResolveAgainstTheCurrentFolder) {
    struct Case {
        const char* folder;
        const char* typed;
        const char* resolved;
    };
    const Case cases[] = {
        {"/", "", "/"},
        {"/", "a/mobile", "/a/mobile"},
        {"/a/mobile", "audio", "/a/mobile/audio"},
        {"/a/mobile", "audio/", "/a/mobile/audio/"},
        {"/a/mobile", "../c", "/a/c"},
        {"/a/mobile", "..", "/a/"},
        {"/a/mobile", ".", "/a/mobile/"},
        {"/a/mobile", "./x.jpg", "/a/mobile/x.jpg"},
        {"/a", "../../..", "/"},
        {"/a/mobile", "/c//mobile/./kjava", "/c/mobile/kjava"},
        {"/a/mobile", "picture/*.jpg", "/a/mobile/picture/*.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(PhonePath_Resolve(c.folder, c.typed), c.resolved) << c.folder << " " << c.typed;

    // The entry a path names: a closing '/' (completion's, after a folder)
    // names the folder itself.
    const Case entries[] = {
        {"/", "/a/mobile/", "/a/mobile"},
        {"/a/mobile", "audio/", "/a/mobile/audio"},
        {"/a/mobile", "audio//", "/a/mobile/audio"},
        {"/a/mobile", "./", "/a/mobile"},
        {"/a/mobile", "../", "/a"},
        {"/", "/a/", "/a"},
        {"/a", "../", "/"},
        {"/a/mobile", "x.jpg", "/a/mobile/x.jpg"},
    };
    for (const Case& c : entries) EXPECT_EQ(PhonePath_Entry(c.folder, c.typed), c.resolved) << c.folder << " " << c.typed;

    EXPECT_EQ(PhonePath_Join("/", "a"), "/a");
    EXPECT_EQ(PhonePath_Join("/a/", "x"), "/a/x");
    EXPECT_EQ(PhonePath_WithoutClosingSlash("/a/mobile//"), "/a/mobile");
    EXPECT_EQ(PhonePath_WithoutClosingSlash("/"), "/");
    EXPECT_TRUE(PhonePath_IsVolume("/c/"));
    EXPECT_FALSE(PhonePath_IsVolume("/c/x"));
    EXPECT_FALSE(PhonePath_IsVolume("/"));
}

TEST(Glob, StarAndQuestionMarkStayWithinAName) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"/a/*.jpg", "/a/sunset.jpg", true},
        {"/a/*.jpg", "/a/pics/sunset.jpg", false},
        {"/a/*/*.jpg", "/a/pics/sunset.jpg", true},
        {"/a/*", "/a/", true},
        {"/a/s?n*.jpg", "/a/sunset.jpg", true},
        {"/a/s?n*.jpg", "/a/sn.jpg", false},
        {"/a/?", "/a/ab", false},
        {"/a/*a*b", "/a/xaxab", true},
        {"/a/*a*b", "/a/xaxa", false},
        {"/a/*.mp3", "/a/x.mp3.old", false},
        {"*", "/a", false},
        {"/a/x", "/a/x", true},
        {"/a/x", "/a/xy", false},
        // A backslash makes the next character literal.
        {"/a/\\*.jpg", "/a/*.jpg", true},
        {"/a/\\*.jpg", "/a/x.jpg", false},
        {"/a/\\?", "/a/?", true},
        {"/a/\\?", "/a/x", false},
        {"/a/*\\*", "/a/x*", true},
        {"/a/*\\*", "/a/x", false},
        {"/a/\\\\", "/a/\\", true},
    };
    for (const Case& c : cases) EXPECT_EQ(Glob_Match(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
    EXPECT_EQ(Glob_FixedPrefix("/a/mobile/p?c/*.jpg"), "/a/mobile/p");
    EXPECT_TRUE(Glob_HasWildcard("/a/?"));
    EXPECT_FALSE(Glob_HasWildcard("/a/[x]"));
    EXPECT_FALSE(Glob_HasWildcard("/a/\\*\\?"));
    EXPECT_TRUE(Glob_HasWildcard("/a/\\**"));
    EXPECT_EQ(Glob_Literal("/a/x\\*y\\\\z"), "/a/x*y\\z");
    EXPECT_EQ(Glob_FixedPrefix("/a/b\\?c*"), "/a/b");
}

TEST(CommandWords, SplitAsAShellDoes) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"  ls   -l\t/a/ ", {"ls", "-l", "/a/"}},
        {"get 'my song.mp3' \"two \\\"q\\\"\"", {"get", "my song.mp3", "two \"q\""}},
        {"put a\\ b /a/", {"put", "a b", "/a/"}},
        {"# all comment", {}},
        {"rm /a/x # the rest", {"rm", "/a/x"}},
        {"rm /a/x#y", {"rm", "/a/x#y"}},
        {"get ''", {"get", ""}},
    };
    for (const Case& c : cases) {
        const CommandWords split = Words_Split(c.line);
        EXPECT_EQ(split.words, c.words) << c.line;
        EXPECT_FALSE(split.openQuote) << c.line;
    }
    EXPECT_EQ(Words_Split("get 'open").openQuote, '\'');
    for (const std::string word : {"plain", "with space", "it's", "", "#x", "a\\b"})
        EXPECT_EQ(Words_Split("x " + Words_Quote(word)).words, (std::vector<std::string>{"x", word})) << word;
}

}  // namespace

// Completion writes a name as its word was begun, so that a name with blanks
// or quotes stays one word; the editor replaces from its own word's start,
// after the last blank.
TEST(Completion, NamesAreWrittenAsTheirWordWasBegun) {
    struct Case {
        const char* line;
        std::vector<std::string> names;
        std::vector<std::string> completions;
    };
    const Case cases[] = {
        {"get /a/my", {"/a/my file.txt", "/a/my dir/"}, {"/a/my\\ file.txt", "/a/my\\ dir/"}},
        {"get /a/my\\ d", {"/a/my dir/"}, {"dir/"}},  // the editor's word: "d"
        {"get '/a/my d", {"/a/my dir/", "/a/my doc.txt"}, {"dir/", "doc.txt'"}},
        {"get \"/a/say \\\"", {"/a/say \"hi\".txt"}, {"\\\"hi\\\".txt\""}},
        {"get /a/it", {"/a/it's.txt"}, {"/a/it\\'s.txt"}},
        {"get /a/x", {"/a/x.txt"}, {"/a/x.txt"}},
    };
    for (const Case& c : cases) {
        const std::string line = c.line;
        const size_t editorStart = line.rfind(' ') + 1;
        EXPECT_EQ(Complete_AsTyped(line, Words_LastWordStart(line), editorStart, c.names), c.completions) << line;
    }
}
