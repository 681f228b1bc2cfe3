// The manual page and the bash completion the tool generates from its own
// command tree: every command in the page, and completions that follow the
// words typed so far.
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

// The commands that `corvane [COMMAND...] --help` lists under "Subcommands:".
std::vector<std::string> ListedCommands(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help.substr(help.find("Subcommands:") == std::string::npos ? help.size()
                                                                                         : help.find("Subcommands:")));
    std::string line;
    std::getline(lines, line);
    const std::regex entry(R"(^  ([a-z][a-z0-9-]*)\b.*)");
    std::smatch match;
    while (std::getline(lines, line) && std::regex_match(line, match, entry)) names.push_back(match[1]);
    return names;
}

// What bash's completion offers for the words typed, the last being the one
// being completed, after loading the generated script.
std::string Complete(const std::filesystem::path& script, const std::vector<std::string>& words) {
    std::string array;
    for (const auto& word : words) array += " '" + word + "'";
    const std::string command = "bash --norc -c 'source \"$0\"; COMP_WORDS=(" + std::regex_replace(array, std::regex("'"), "'\\''") +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _corvane; echo \"${COMPREPLY[*]}\"' " +
                                script.string();
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Manual, ManPageHasEveryCommandTheHelpLists) {
    ToolRunner tool;
    const ToolRun page = tool.run({"--man-page"});
    ASSERT_EQ(page.status, 0) << page.err;
    const ToolRun version = tool.run({"--version"});
    ASSERT_EQ(version.status, 0);
    EXPECT_NE(page.out.find(".TH CORVANE 1 \"\" \"" + version.out.substr(0, version.out.find('\n')) + "\""),
              std::string::npos)
        << "the page's header names another version than " << version.out;

    const std::vector<std::string> top = ListedCommands(tool.run({"--help"}).out);
    ASSERT_GE(top.size(), 10u);
    for (const auto& name : top) {
        EXPECT_NE(page.out.find(".SS \"corvane " + name + "\""), std::string::npos) << name;
        for (const auto& child : ListedCommands(tool.run({name, "--help"}).out))
            EXPECT_NE(page.out.find(".SS \"corvane " + name + " " + child + "\""), std::string::npos)
                << name << " " << child;
    }
    // No line of help text may be taken for a roff request.
    std::istringstream lines(page.out);
    std::string line;
    const std::set<std::string> requests = {".TH", ".SH", ".SS", ".B", ".nf", ".fi"};
    while (std::getline(lines, line)) {
        // Braced: EXPECT_TRUE is an if/else of its own.
        if (line.rfind('.', 0) == 0 || line.rfind('\'', 0) == 0) {
            EXPECT_TRUE(requests.count(line.substr(0, line.find(' ')))) << line;
        }
    }
}

struct CompletionCase {
    std::vector<std::string> words;
    std::string offered;
};

TEST(Manual, BashCompletionFollowsTheCommandTree) {
    ToolRunner tool;
    const ToolRun script = tool.run({"--bash-completion"});
    ASSERT_EQ(script.status, 0) << script.err;
    const auto path = tool.scratch() / "corvane.bash";
    WriteFile(path, script.out);

    const CompletionCase cases[] = {
        {{"corvane", "sta"}, "status"},
        {{"corvane", "seem", "re"}, "read restore"},
        {{"corvane", "--vi"}, "--virtual"},
        {{"corvane", "ls", "--js"}, "--json"},
        {{"corvane", "seem", "read", "--j"}, "--json"},
        {{"corvane", "--library", "status", "st"}, "status"},  // the option's value is not a command
        {{"corvane", "--wait", ""}, ""},                       // a value: left to file completion
        {{"corvane", "get", ""}, ""},                          // arguments: files
        {{"corvane", "--virtual", "mod"}, "mode"},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const auto& word : c.words) typed += word + " ";
        EXPECT_EQ(Complete(path, c.words), c.offered) << typed;
    }
}

}  // namespace
