#include "shell/completion.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "exit_status.h"
#include "remote_files.h"
#include "session/command_words.h"
#include "session/link_events.h"
#include "session/phone_paths.h"

namespace {

// Commands whose words name local files.
const char* const LOCAL_WORD_COMMANDS[] = {"put"};
// The volumes, listed when "/" is completed (the phone lists no entry for them).
const char* const VOLUMES[] = {"/a/", "/c/"};

// The names directly inside the phone's `folder` that begin with `start`,
// folders with a closing '/'.
std::vector<std::string> PhoneChildren(const GlobalOptions& global, const std::string& folder, const std::string& start) {
    std::vector<std::string> names;
    if (folder == "/") {
        for (const char* volume : VOLUMES)
            if (std::string(volume + 1).starts_with(start)) names.emplace_back(volume + 1);
        return names;
    }
    const std::string pattern = PhonePath_Join(folder, start) + "*";
    std::set<std::string> unique;
    // Completion never waits for the phone: without one it offers nothing.
    if (!Session_PhoneConnected()) return {};
    try {
        for (const auto& entry : Remote_Search(StartLibrary(global), &pattern, "complete")) {
            const std::string rest = PhonePath_WithoutClosingSlash(entry.name).substr(PhonePath_Join(folder, "").size());
            const size_t slash = rest.find('/');
            // Entries further down show only their folder here.
            if (slash != std::string::npos) unique.insert(rest.substr(0, slash + 1));
            else if (!rest.empty()) unique.insert(entry.isDirectory() ? rest + "/" : rest);
        }
    } catch (const ToolError&) {
        return {};  // no phone now: nothing to offer
    }
    return {unique.begin(), unique.end()};
}

std::vector<std::string> PhonePaths(const GlobalOptions& global, const std::string& typed) {
    const size_t slash = typed.rfind('/');
    const std::string typedFolder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string start = typed.substr(typedFolder.size());
    const std::string folder = PhonePath_WithoutClosingSlash(Session_PhonePath(typedFolder));
    std::vector<std::string> candidates;
    for (const auto& name : PhoneChildren(global, folder, start)) candidates.push_back(typedFolder + name);
    return candidates;
}

// The local names that begin as `typed` does (a path relative to the
// current folder, or absolute), folders with a closing '/'. Names beginning
// with '.' only when the typed name does too, as shells offer them.
std::vector<std::string> LocalPaths(const std::string& typed) {
    const size_t slash = typed.rfind('/');
    const std::string typedFolder = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string start = typed.substr(typedFolder.size());
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(typedFolder.empty() ? "." : typedFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(start) || (name.starts_with('.') && !start.starts_with('.'))) continue;
        std::error_code kind;
        names.push_back(typedFolder + name + (entry.is_directory(kind) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Characters a word written without quotes must escape.
constexpr std::string_view ESCAPED = " \t'\"\\#";

// The name as the word was begun: in its quote (closed unless a folder, to
// which more is added), or escaped.
std::string Written(const std::string& name, char quote) {
    std::string written;
    if (quote == '\'') {
        for (char c : name) written += c == '\'' ? std::string("'\\''") : std::string(1, c);
    } else if (quote == '"') {
        for (char c : name) written += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string(1, c);
    } else {
        for (char c : name) written += ESCAPED.find(c) != std::string_view::npos ? std::string{'\\', c} : std::string(1, c);
        return written;
    }
    return std::string(1, quote) + written + (name.ends_with('/') ? "" : std::string(1, quote));
}

}  // namespace

std::vector<std::string> Complete_AsTyped(const std::string& line, size_t typedStart, size_t wordStart,
                                          const std::vector<std::string>& names) {
    const std::string begun = line.substr(typedStart, wordStart - typedStart);
    const char quote = typedStart < line.size() && (line[typedStart] == '\'' || line[typedStart] == '"') ? line[typedStart] : 0;
    std::vector<std::string> completions;
    for (const auto& name : names) {
        const std::string written = Written(name, quote);
        if (written.starts_with(begun)) completions.push_back(written.substr(begun.size()));
    }
    return completions;
}

std::vector<std::string> Complete_Words(const GlobalOptions& global, const std::vector<std::string>& commandNames,
                                        const std::string& line, size_t wordStart) {
    // The word as the line's own rules read it: the editor's word begins after
    // the last blank, even one escaped or quoted.
    const size_t typedStart = std::min(Words_LastWordStart(line), wordStart);
    const std::vector<std::string> before = Words_Split(line.substr(0, typedStart)).words;
    const auto words = Words_Split(line.substr(typedStart)).words;
    const std::string typed = words.empty() ? std::string() : words.front();
    if (before.empty()) {
        std::vector<std::string> names;
        for (const auto& name : commandNames)
            if (name.starts_with(typed)) names.push_back(name);
        return names;
    }
    if (!typed.empty() && typed.front() == '-') return {};
    // Quoted as phone paths are: libedit's own file name completion leaves a
    // space in a name unescaped, which splits the word in two.
    for (const char* command : LOCAL_WORD_COMMANDS)
        if (before.front() == command) return Complete_AsTyped(line, typedStart, wordStart, LocalPaths(typed));
    return Complete_AsTyped(line, typedStart, wordStart, PhonePaths(global, typed));
}
