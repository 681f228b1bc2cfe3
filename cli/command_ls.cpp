// ls [-l] [-h] [PATTERN]: the phone's files, all of them or those a pattern
// selects. A pattern without an asterisk lists every path that begins with it
// ("/a/mobile/" lists that folder and everything below it).
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "json_output.h"
#include "numbers.h"
#include "remote_files.h"
#include "session/phone_paths.h"

namespace {

struct ListOptions {
    std::string pattern;
    bool longFormat = false;
    bool human = false;
    bool json = false;
};

// What to search for: the pattern as typed, made absolute against the current
// folder; no pattern lists the current folder (everything at "/").
std::string SearchPattern(const std::string& typed) {
    const std::string path =
        typed.empty() ? PhonePath_Join(Session_CurrentFolder(), "") : Session_PhonePathAsTyped(typed);
    if (path == "/") return "";
    return path.find('*') == std::string::npos ? path + "*" : path;
}

void PrintLong(const RemoteEntry& entry, bool human) {
    const std::string size = human ? HumanSize(entry.size) : std::to_string(entry.size);
    fmt::print("{} 0x{:04x} {:>10} {}\n", entry.isDirectory() ? 'd' : '-', entry.attributes, size, entry.name);
}

void RunList(const GlobalOptions& global, const ListOptions& options) {
    const CorvaneLibrary& library = ConnectPhone(global);
    const std::string pattern = SearchPattern(options.pattern);
    const auto entries = Remote_Search(library, pattern.empty() ? nullptr : &pattern, "ls");
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : entries)
            list.push_back({{"name", entry.name},
                            {"size", entry.size},
                            {"attributes", entry.attributes},
                            {"directory", entry.isDirectory()}});
        PrintJson({{"pattern", pattern.empty() ? nlohmann::json(nullptr) : nlohmann::json(pattern)},
                   {"entries", list}});
        return;
    }
    for (const auto& entry : entries) {
        if (options.longFormat) PrintLong(entry, options.human);
        else fmt::print("{}\n", entry.name);
    }
}

}  // namespace

void AddListCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* command = AddCommand(app, "ls", "List the phone's files (all, or those matching PATTERN)");
    command->add_option("PATTERN", options->pattern,
                        "Path prefix, or a pattern with '*' (\"/a/mobile/audio/*.mp3\"); '*' matches any run of "
                        "characters, '/' included");
    command->add_flag("-l", options->longFormat, "Long format: type, attributes, size, path");
    command->add_flag("-h", options->human, "Sizes in K, M, G (with -l)");
    command->add_flag("--json", options->json, "Print JSON: pattern, entries [{name, size, attributes, directory}]");
    command->callback([&global, options] { RunList(global, *options); });
}
