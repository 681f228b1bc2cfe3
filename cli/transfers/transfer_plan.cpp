#include "transfers/transfer_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/core.h>

#include "exit_status.h"
#include "local_disk.h"
#include "remote_files.h"
#include "session/phone_paths.h"
#include "transfers/collisions.h"
#include "transfers/glob.h"
#include "transfers/local_names.h"
#include "volumes.h"

namespace fs = std::filesystem;

namespace {

void AddFolder(TransferPlan& plan, const std::string& from, const std::string& to) {
    plan.items.push_back({true, from, to, 0, false});
}

void AddFile(TransferPlan& plan, const std::string& from, const std::string& to, uint64_t size, bool replacing) {
    plan.items.push_back({false, from, to, size, replacing});
    ++plan.files;
    plan.bytes += size;
}

bool EndsWithSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// Copies into a local folder land under names that come from the phone; a link
// already inside that folder (at any of those names or the folders on their way)
// is never written through: the get is refused before anything is copied,
// naming the link. The folder itself is as the user typed it.
void RefuseLinksInDestination(const TransferPlan& plan, const std::string& folder) {
    for (const CopyItem& item : plan.items) {
        if (item.to == folder) continue;
        if (auto why = LocalDisk_LinkOnTheWay(folder, item.to, "destination folder"))
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("get: refused: {}; nothing copied", *why));
    }
}

// --- from the phone ------------------------------------------------------------

// `folder` joined with the phone's relative path `name` ("x" or "sub/x"), each
// part as the local disk can hold it (local_names.h).
std::string LocalJoin(const std::string& folder, const std::string& name) {
    fs::path local = folder;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        local /= LocalName_FromPhone(name.substr(start, end - start));
        start = end + 1;
    }
    return local.string();
}

// The phone's entries a source names: the entry itself, or those a pattern
// matches; a volume stands for a folder of its own.
std::vector<RemoteEntry> FindSources(const CorvaneLibrary& library, const std::string& source, TransferPlan& plan) {
    if (Glob_HasWildcard(source)) {
        const std::string search = Glob_FixedPrefix(source) + "*";
        std::vector<RemoteEntry> matches;
        for (auto& entry : Remote_Search(library, &search, "get"))
            if (Glob_Match(source, PhonePath_WithoutClosingSlash(entry.name))) matches.push_back(entry);
        if (matches.empty()) plan.failures.push_back({source, fmt::format("get: {}: no match on the phone", source)});
        return matches;
    }
    if (auto entry = Remote_Find(library, Glob_Literal(source), "get")) return {*entry};
    if (PhonePath_IsVolume(source)) return {{PhonePath_WithoutClosingSlash(source), 0, ATTRIBUTE_DIRECTORY}};
    plan.failures.push_back({source, fmt::format("get: {}: no such file on the phone", source)});
    return {};
}

void PlanFolderFromPhone(const CorvaneLibrary& library, const RemoteEntry& top, const std::string& target,
                         TransferPlan& plan) {
    const std::string folder = PhonePath_WithoutClosingSlash(top.name);
    AddFolder(plan, folder, target);
    const std::string below = folder + "/*";
    for (const auto& entry : Remote_Search(library, &below, "get")) {
        const std::string name = PhonePath_WithoutClosingSlash(entry.name);
        if (name.size() <= folder.size() + 1) continue;
        const std::string to = LocalJoin(target, name.substr(folder.size() + 1));
        if (entry.isDirectory()) AddFolder(plan, name, to);
        else AddFile(plan, name, to, entry.size, false);
    }
}

// --- to the phone ----------------------------------------------------------------

// A source named with wildcards that is no file: the names in its folder that
// match its last part, sorted.
std::vector<std::string> ExpandLocal(const std::string& source, TransferPlan& plan) {
    std::error_code error;
    // The name's own wildcards (a Windows path's '\\' separates folders, escapes nothing).
    if (!Glob_HasWildcard(fs::path(source).filename().string()) || fs::exists(fs::symlink_status(source, error)))
        return {source};
    const fs::path pattern(source);
    const fs::path folder = pattern.parent_path();
    std::vector<std::string> matches;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, error)) {
        const std::string name = entry.path().filename().string();
        if (Glob_Match(pattern.filename().string(), name) && (name[0] != '.' || pattern.filename().string()[0] == '.'))
            matches.push_back((folder / name).string());
    }
    std::sort(matches.begin(), matches.end());
    if (matches.empty()) plan.failures.push_back({source, fmt::format("put: {}: no match", source)});
    return matches;
}

// The phone name of a local file: its name, with what the local disk's
// encoding made of a phone name undone (local_names.h).
std::string LocalName(const std::string& path) {
    fs::path p(path);
    while (!p.empty() && !p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return LocalName_ToPhone(p.filename().string());
}

// A local path below a folder copied with -r as a phone path below `target`.
std::string PhoneJoin(const std::string& target, const fs::path& relative) {
    std::string joined = target;
    for (const auto& part : relative) joined = PhonePath_Join(joined, LocalName_ToPhone(part.string()));
    return joined;
}

// The phone's entries at and below `path`: is each a folder?
std::map<std::string, bool> ExistingOnPhone(const CorvaneLibrary& library, const std::string& path) {
    std::map<std::string, bool> existing;
    const std::string search = PhonePath_WithoutClosingSlash(path) + "*";
    for (const auto& entry : Remote_Search(library, &search, "put"))
        existing[PhonePath_WithoutClosingSlash(entry.name)] = entry.isDirectory();
    return existing;
}

void PlanFolderToPhone(const std::string& source, const std::string& target,
                       const std::map<std::string, bool>& existing, TransferPlan& plan) {
    if (!existing.contains(target)) AddFolder(plan, source, target);
    std::vector<fs::path> below;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(source, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        below.push_back(it->path());
    if (error) plan.failures.push_back({source, fmt::format("put: {}: {}", source, error.message())});
    std::sort(below.begin(), below.end());
    // A link met in the tree is not followed (it is not the user's choice):
    // it is reported and left out, and the run is incomplete.
    for (const auto& path : below) {
        const std::string to = PhoneJoin(target, fs::relative(path, source));
        const fs::file_status status = fs::symlink_status(path, error);
        if (fs::is_symlink(status)) {
            plan.failures.push_back({path.string(), fmt::format("put: {}: a link in the tree; not followed", path.string())});
        } else if (fs::is_directory(status)) {
            if (!existing.contains(to)) AddFolder(plan, path.string(), to);
        } else if (fs::is_regular_file(status)) {
            const auto there = existing.find(to);
            AddFile(plan, path.string(), to, fs::file_size(path, error), there != existing.end() && !there->second);
        } else {
            plan.failures.push_back({path.string(), fmt::format("put: {}: not a regular file", path.string())});
        }
    }
}

}  // namespace

TransferPlan Plan_FromPhone(const CorvaneLibrary& library, const TransferRequest& request) {
    TransferPlan plan;
    std::vector<RemoteEntry> tops;
    bool many = request.sources.size() > 1;
    for (const auto& source : request.sources) {
        many = many || Glob_HasWildcard(source);
        for (auto& entry : FindSources(library, source, plan)) tops.push_back(entry);
    }
    const std::string& destination = request.destination;
    std::error_code error;
    const bool destinationIsFolder = !destination.empty() && fs::is_directory(destination, error);
    if (many && !destination.empty() && fs::exists(destination, error) && !destinationIsFolder)
        throw ToolError(ExitStatus::Usage, fmt::format("get: {}: not a folder", destination));
    const bool into = destination.empty() || EndsWithSlash(destination) || destinationIsFolder || many;
    if (into && !destination.empty() && !destinationIsFolder && !tops.empty()) AddFolder(plan, "", destination);

    for (const auto& top : tops) {
        const std::string name = Remote_BaseName(PhonePath_WithoutClosingSlash(top.name));
        const std::string target = into ? LocalJoin(destination, name) : destination;
        if (!top.isDirectory()) {
            AddFile(plan, top.name, target, top.size, false);
        } else if (request.recursive) {
            PlanFolderFromPhone(library, top, target, plan);
        } else {
            plan.failures.push_back({top.name, fmt::format("get: {}: is a directory on the phone (-r copies folders)", top.name)});
        }
    }
    Plan_RefuseCollisions(plan, "get");
    if (into) RefuseLinksInDestination(plan, destination.empty() ? std::string(".") : destination);
    return plan;
}

TransferPlan Plan_ToPhone(const CorvaneLibrary& library, const TransferRequest& request) {
    TransferPlan plan;
    std::vector<std::string> sources;
    for (const auto& source : request.sources)
        for (auto& path : ExpandLocal(source, plan)) sources.push_back(path);
    const bool many = sources.size() > 1 || request.sources.size() > 1;

    std::string destination = request.destination;
    if (destination.empty()) destination = Volume_First(library, "put").name;
    if (PhonePath_WithoutClosingSlash(destination) == "/")
        throw ToolError(ExitStatus::Usage, "put: / holds only the volumes; name a folder like /a/");
    const auto existing = ExistingOnPhone(library, destination);
    const std::string bare = PhonePath_WithoutClosingSlash(destination);
    const auto there = existing.find(bare);
    const bool destinationIsFolder = PhonePath_IsVolume(bare) || (there != existing.end() && there->second);
    if (many && there != existing.end() && !there->second)
        throw ToolError(ExitStatus::Usage, fmt::format("put: {}: not a folder on the phone", bare));
    const bool into = EndsWithSlash(destination) || destinationIsFolder || many;
    if (into && !destinationIsFolder && !sources.empty()) AddFolder(plan, "", bare);

    for (const auto& source : sources) {
        const std::string target = into ? PhonePath_Join(bare, LocalName(source)) : bare;
        std::error_code error;
        const auto status = fs::status(source, error);
        if (fs::is_directory(status)) {
            if (request.recursive) PlanFolderToPhone(source, target, existing, plan);
            else plan.failures.push_back({source, fmt::format("put: {}: is a folder (-r copies folders)", source)});
        } else if (fs::is_regular_file(status)) {
            const auto old = existing.find(target);
            AddFile(plan, source, target, fs::file_size(source, error), old != existing.end() && !old->second);
        } else if (!fs::exists(status)) {
            plan.failures.push_back({source, fmt::format("put: {}: No such file or directory", source)});
        } else {
            plan.failures.push_back({source, fmt::format("put: {}: not a regular file", source)});
        }
    }
    Plan_RefuseCollisions(plan, "put");
    return plan;
}
