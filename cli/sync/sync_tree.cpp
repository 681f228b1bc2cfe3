#include "sync/sync_tree.h"

#include <algorithm>

#include <fmt/core.h>

#include "exit_status.h"
#include "remote_files.h"
#include "session/phone_paths.h"
#include "transfers/local_names.h"

namespace fs = std::filesystem;

SyncPhoneListing SyncTree_Phone(const CorvaneLibrary& library, const std::string& root, bool isVolume) {
    SyncPhoneListing listing;
    listing.folder = isVolume;
    // The folder's own path and a lone asterisk selects the folder itself
    // with all it holds (and other names that begin the same, left out), so
    // that one listing pass tells both.
    const std::string pattern = root + (isVolume ? "/*" : "*");
    const std::string below = root + "/";
    for (const auto& entry : Remote_Search(library, &pattern, "sync")) {
        const std::string name = PhonePath_WithoutClosingSlash(entry.name);
        if (name == root) {
            listing.folder = entry.isDirectory();
            listing.file = !entry.isDirectory();
            continue;
        }
        if (name.size() <= below.size() || name.compare(0, below.size(), below) != 0) continue;
        SyncEntry& item = listing.tree[name.substr(below.size())];
        item.side = {entry.isDirectory() ? SyncKind::Folder : SyncKind::File, entry.isDirectory() ? 0 : entry.size};
        item.attributes = entry.attributes;
    }
    return listing;
}

int64_t SyncTree_LocalTime(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    return error ? 0 : static_cast<int64_t>(time.time_since_epoch().count());
}

SyncTree SyncTree_Local(const fs::path& root) {
    SyncTree tree;
    std::error_code error;
    // Links to folders are not walked into (the iterator's default).
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::string relative;
        for (const auto& part : it->path().lexically_relative(root)) {
            if (!relative.empty()) relative += '/';
            relative += LocalName_ToPhone(part.string());
        }
        SyncEntry& item = tree[relative];
        item.localRelative = it->path().lexically_relative(root);
        const auto status = it->symlink_status(error);
        if (fs::is_directory(status)) {
            item.side = {SyncKind::Folder, 0};
        } else if (fs::is_regular_file(status)) {
            item.side = {SyncKind::File, static_cast<unsigned long long>(it->file_size(error))};
            item.localTime = SyncTree_LocalTime(it->path());
        } else {
            item.side = {SyncKind::Other, 0};
        }
    }
    // A walk cut short would make files look missing (and, as a source with
    // --delete, delete their copies): it ends the sync instead.
    if (error)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("sync: cannot read {}: {}", root.string(), error.message()));
    return tree;
}

std::string SyncTree_PhonePath(const std::string& root, const std::string& relative) {
    return PhonePath_Join(root, relative);
}

fs::path SyncTree_LocalPath(const fs::path& root, const std::string& relative) {
    fs::path local = root;
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        local /= LocalName_FromPhone(relative.substr(start, end - start));
        start = end + 1;
    }
    return local;
}
