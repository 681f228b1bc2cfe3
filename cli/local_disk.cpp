/*
 * Holds the system-independent parts of the local-disk layer. A failed flush is turned into a tool
 * error. A path below a folder is checked part by part for links, non-folders and escapes. The
 * tool's per-user folder is located from environment variables.
 */
#include "local_disk.h"

#include <cstdlib>
#include <iterator>

#include <fmt/core.h>

#include "exit_status.h"

void LocalDisk_FlushFolder(const std::string& folder, const std::string& operation) {
    if (!LocalDisk_Flush(folder))
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: cannot flush {} to the disk", operation, folder));
}

std::optional<std::string> LocalDisk_LinkOnTheWay(const std::filesystem::path& folder,
                                                  const std::filesystem::path& path, const char* kind) {
    namespace fs = std::filesystem;
    // This works on the text alone, with no disk access: folder /b and path /c/y give ../c/y,
    // whose first part ".." is refused in the loop.
    const fs::path relative = path.lexically_relative(folder);
    fs::path at = folder;
    std::error_code error;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (*part == "..") return fmt::format("{} lies outside {}", path.string(), folder.string());
        at /= *part;
        // symlink_status does not follow a link, so each part is judged as itself; a part that
        // does not exist gives not-found and passes.
        const fs::file_status status = fs::symlink_status(at, error);
        if (fs::is_symlink(status))
            return fmt::format("{} is a link; links in a {} are not followed", at.string(), kind);
        // Only the parts before the last must be folders; the last may be a file or may not exist
        // yet.
        if (std::next(part) != relative.end() && fs::exists(status) && !fs::is_directory(status))
            return fmt::format("{} is not a folder", at.string());
    }
    return std::nullopt;
}

namespace {

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so HOME= set to nothing does not produce a relative
    // ".local" path.
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path LocalDisk_UserFolder(UserFolderKind kind) {
    namespace fs = std::filesystem;
    constexpr const char* TOOL = "corvane";
#if defined(_WIN32)
    (void)kind;
    if (const char* local = Variable("LOCALAPPDATA")) return fs::path(local) / TOOL;
#else
    const bool data = kind == UserFolderKind::Data;
    // A relative XDG setting is ignored and falls through to HOME.
    if (const char* set = Variable(data ? "XDG_DATA_HOME" : "XDG_STATE_HOME"); set != nullptr && fs::path(set).is_absolute())
        return fs::path(set) / TOOL;
    if (const char* home = Variable("HOME")) return fs::path(home) / ".local" / (data ? "share" : "state") / TOOL;
#endif
    return {};
}
