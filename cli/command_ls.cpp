// ls [-R] [-l] [-h] [PATH]: the phone's files, as ls(1) lists them. A folder
// lists what it holds, one level (with -R, everything below it; a path
// without a closing '/' then lists the folder itself first, as find(1) does);
// a file lists itself; '*' and '?' match within one name, as in every command,
// and a backslash makes them literal.
#include <algorithm>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "json_output.h"
#include "numbers.h"
#include "remote_files.h"
#include "session/phone_paths.h"
#include "transfers/glob.h"

namespace {

struct ListOptions {
    std::string pattern;
    bool recursive = false;
    bool longFormat = false;
    bool human = false;
    bool json = false;
};

using Entries = std::vector<RemoteEntry>;

// True only for names strictly below the folder, not the folder itself. Under "/" any name longer
// than "/" counts; otherwise "/a/x" is below "/a" but "/ab" is not, because the test needs "/a/".
bool Below(const std::string& name, const std::string& folder) {
    return folder == "/" ? name.size() > 1 : name.starts_with(folder + "/");
}

// Every entry at or below `prefix` (the phone's own prefix search).
Entries SearchFrom(const CorvaneLibrary& library, const std::string& prefix) {
    // The root is searched with no pattern; any other prefix becomes "prefix*", so "/a" also
    // brings back siblings like "/ab", which Below later drops.
    const std::string pattern = prefix + "*";
    Entries entries = Remote_Search(library, prefix == "/" ? nullptr : &pattern, "ls");
    // Closing slashes are taken off so names compare equal to the folder path and to each other.
    for (auto& entry : entries) entry.name = PhonePath_WithoutClosingSlash(entry.name);
    return entries;
}

// What the folder holds, one level: a folder the phone lists only through
// what is in it (a volume) is listed as a folder.
Entries Children(const Entries& entries, const std::string& folder) {
    // The map keys by full path, which sorts the listing and merges duplicates. A real entry
    // assigned with [] replaces a made-up folder, and try_emplace never replaces a real one, so
    // the real entry wins in either order.
    std::map<std::string, RemoteEntry> children;
    // Index just past "folder/". For "/a", entry "/a/x/y.mp3" has its next '/' at 4, giving the
    // folder "/a/x" with size 0.
    const size_t start = folder == "/" ? 1 : folder.size() + 1;
    for (const auto& entry : entries) {
        if (!Below(entry.name, folder)) continue;
        const size_t slash = entry.name.find('/', start);
        if (slash == std::string::npos) children[entry.name] = entry;
        else children.try_emplace(entry.name.substr(0, slash), RemoteEntry{entry.name.substr(0, slash), 0, ATTRIBUTE_DIRECTORY});
    }
    Entries listed;
    for (auto& [name, entry] : children) listed.push_back(entry);
    return listed;
}

Entries ListPath(const CorvaneLibrary& library, const std::string& path, bool recursive) {
    // Escapes are resolved here, so "\*" is searched as a literal '*'.
    const std::string literal = Glob_Literal(path);
    const std::string folder = PhonePath_WithoutClosingSlash(literal);
    const Entries entries = SearchFrom(library, folder);
    Entries listed;
    for (const auto& entry : entries) {
        const bool itself = entry.name == folder;
        // A path naming a file lists only that file, whatever -R says.
        if (itself && !entry.isDirectory()) return {entry};  // a file
        // With -R the folder itself comes first unless the user typed a closing '/'. Everything
        // below it follows, and siblings that only share its prefix are left out.
        if (recursive && ((itself && !literal.ends_with('/')) || Below(entry.name, folder))) listed.push_back(entry);
    }
    // Without -R, only one level, through Children.
    return recursive ? listed : Children(entries, folder);
}

Entries ListPattern(const CorvaneLibrary& library, const std::string& pattern, bool recursive) {
    // Only the fixed part before the first wildcard is searched, and every result is tested
    // against the whole pattern.
    const Entries entries = SearchFrom(library, PhonePath_WithoutClosingSlash(Glob_FixedPrefix(pattern)));
    Entries listed;
    std::vector<std::string> folders;
    for (const auto& entry : entries) {
        const bool matches = Glob_Match(PhonePath_WithoutClosingSlash(pattern), entry.name);
        // Only folders matched earlier in the search results count. An entry is added for lying
        // below a matched folder only if that folder came before it in the list.
        const bool inMatched =
            recursive && std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return Below(entry.name, f); });
        if (matches && entry.isDirectory()) folders.push_back(entry.name);
        if (matches || inMatched) listed.push_back(entry);
    }
    return listed;
}

void PrintLong(const RemoteEntry& entry, bool human) {
    const std::string size = human ? HumanSize(entry.size) : std::to_string(entry.size);
    // One row per entry: 'd' or '-', the attributes as four hex digits, the size right-aligned in
    // ten columns, then the full path.
    fmt::print("{} 0x{:04x} {:>10} {}\n", entry.isDirectory() ? 'd' : '-', entry.attributes, size, entry.name);
}

void RunList(const GlobalOptions& global, const ListOptions& options) {
    const CorvaneLibrary& library = ConnectPhone(global);
    // No PATH lists the current session folder; a given PATH is resolved as typed, keeping a
    // closing '/', which ListPath reads.
    const std::string path = options.pattern.empty() ? Session_CurrentFolder() : Session_PhonePathAsTyped(options.pattern);
    // Any '*' or '?' in the path sends it down the pattern route; otherwise it is a literal folder
    // or file.
    const Entries entries = Glob_HasWildcard(path) ? ListPattern(library, path, options.recursive)
                                                   : ListPath(library, path, options.recursive);
    // JSON ignores -l and -h: sizes are always raw byte counts.
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : entries)
            list.push_back({{"name", entry.name},
                            {"size", entry.size},
                            {"attributes", entry.attributes},
                            {"directory", entry.isDirectory()}});
        PrintJson({{"pattern", path}, {"entries", list}});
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
    CLI::App* command = AddCommand(app, "ls", "List a folder of the phone (its whole tree with -R), or the files a pattern matches");
    command->add_option("PATH", options->pattern,
                        "Folder, file or pattern (\"/a/mobile/audio/*.mp3\"; '*' and '?' match within a name, "
                        "'\\*' is a literal '*'); default: the current folder");
    command->add_flag("-R,--recursive", options->recursive, "Everything below the folder, or below the folders matched");
    command->add_flag("-l", options->longFormat, "Long format: type, attributes, size, path");
    command->add_flag("-h", options->human, "Sizes in K, M, G (with -l)");
    command->add_flag("--json", options->json, "Print JSON: pattern, entries [{name, size, attributes, directory}]");
    command->callback([&global, options] { RunList(global, *options); });
}
