/*
 * Loads the Corvane shared library with dlopen and resolves every export listed in CORVANE_EXPORTS
 * into one process-wide CorvaneLibrary. LoadCorvane picks the virtual or the real library's name,
 * or uses the user's explicit path alone. Candidates builds the search order: the executable's
 * directory, the build tree's library directories when the tool runs from that tree, ../lib, and
 * last the bare name for the system loader. OpenFirst tries them in turn and keeps the last
 * dlerror text for the error message.
 */
#include "corvane_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/core.h>

#include "exit_status.h"

namespace {

constexpr const char* REAL_LIBRARY = CORVANE_REAL_LIBRARY;
constexpr const char* VIRTUAL_LIBRARY = CORVANE_VIRTUAL_LIBRARY;

std::filesystem::path ExecutableDirectory() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path means the executable's place is unknown; Candidates then offers the bare name
    // alone.
    return error ? std::filesystem::path() : self.parent_path();
}

// Where the build put the libraries, when this is the tool of that build tree.
std::vector<std::filesystem::path> BuildTreeDirectories(const std::filesystem::path& here) {
    std::vector<std::filesystem::path> directories;
#if defined(CORVANE_BUILD_TOOL_DIR) && defined(CORVANE_BUILD_LIBRARY_DIRS)
    std::error_code error;
    // Only the tool in its own build tree searches these directories; another copy, or a failed
    // comparison, gets none.
    if (!std::filesystem::equivalent(here, CORVANE_BUILD_TOOL_DIR, error)) return directories;
    const std::string list = CORVANE_BUILD_LIBRARY_DIRS;
    // Splits the colon-separated list, with start <= size letting the last piece run to the end:
    // "a::b" gives a and b, and the empty piece is skipped.
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start) directories.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
#else
    (void)here;
#endif
    return directories;
}

// Beside the tool, where its build tree put the libraries, in ../lib of an
// installed tree, then wherever the system's loader finds the name.
std::vector<std::string> Candidates(const std::string& name) {
    std::vector<std::string> candidates;
    const auto here = ExecutableDirectory();
    if (!here.empty()) {
        candidates.push_back((here / name).string());
        for (const auto& directory : BuildTreeDirectories(here)) candidates.push_back((directory / name).string());
        candidates.push_back((here.parent_path() / "lib" / name).string());
    }
    candidates.push_back(name);
    return candidates;
}

void* OpenFirst(const std::vector<std::string>& candidates, std::string& opened, std::string& lastError) {
    for (const auto& candidate : candidates) {
        // A name without a slash goes to the loader's search path; an absent path is skipped
        // without calling dlopen, leaving lastError unchanged.
        const bool byName = candidate.find('/') == std::string::npos;
        if (!byName && !std::filesystem::exists(candidate)) continue;
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            opened = candidate;
            return handle;
        }
        lastError = dlerror();
    }
    return nullptr;
}

}  // namespace

const CorvaneLibrary& LoadCorvane(const LibraryChoice& choice) {
    // One static instance: a later call loads and resolves into the same object again and returns
    // it.
    static CorvaneLibrary library;
    const std::string name = choice.virtualPhone ? VIRTUAL_LIBRARY : REAL_LIBRARY;
    const std::vector<std::string> candidates =
        choice.path.empty() ? Candidates(name) : std::vector<std::string>{choice.path};

    // Kept when no dlopen ran, as for an explicit path that does not exist.
    std::string lastError = "not found";
    void* handle = OpenFirst(candidates, library.path, lastError);
    if (handle == nullptr) {
        const std::string shown = choice.path.empty() ? name : choice.path;
        // The hint appears only when the real library, looked up by its usual name, failed to
        // load.
        const char* hint = choice.virtualPhone || !choice.path.empty()
                               ? ""
                               : " (--virtual uses the virtual phone)";
        throw ToolError(ExitStatus::NoLibrary, fmt::format("cannot load {}: {}{}", shown, lastError, hint));
    }

// Casts each symbol to the pointer type declared in Corvane.h; the first missing export stops
// loading and is named in the error.
#define CORVANE_RESOLVE(name)                                                                         \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));                   \
    if (library.name == nullptr)                                                                      \
        throw ToolError(ExitStatus::NoLibrary, fmt::format("{} does not export {}", library.path, #name));
    CORVANE_EXPORTS(CORVANE_RESOLVE)
#undef CORVANE_RESOLVE
    return library;
}
