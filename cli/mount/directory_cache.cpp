/*
 * Keeps a map from each listed folder's path to its entries by name, plus the time each searched
 * folder was listed, in two ordered maps keyed by full path. Because the keys are ordered, every
 * path below a folder sits together right after "folder/", and forgetBelow and bytesBelow use this
 * to walk a subtree without scanning everything. fillSubtree replaces a whole subtree from one
 * search. put, remove and forget keep the cache in step with the mount's own changes. isFresh uses
 * listedAt_ to decide when to search again.
 */
#include "mount/directory_cache.h"

// A lone "/" is kept, so the root never becomes an empty string.
std::string Path_WithoutClosingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Both "/a" and a name without any slash give "/".
std::string Path_Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Path_Name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Requires the separating '/' and at least one character after it, so a folder is not below itself
// and "/ab" is not below "/a".
bool Path_IsBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Starts at the first key not less than "folder/" and stops at the first key that is not below the
// folder; the folder's own listing and time are kept.
void DirectoryCache::forgetBelow(const std::string& folder) {
    for (auto it = folders_.lower_bound(folder + "/"); it != folders_.end() && Path_IsBelow(it->first, folder);)
        it = folders_.erase(it);
    for (auto it = listedAt_.lower_bound(folder + "/"); it != listedAt_.end() && Path_IsBelow(it->first, folder);)
        it = listedAt_.erase(it);
}

void DirectoryCache::fillSubtree(const std::string& folder, const std::vector<RemoteEntry>& found, double now) {
    // The old subtree is cleared first, so entries deleted on the phone since the last search
    // disappear. The folder is stamped even when the search found nothing, which leaves it listed
    // and empty.
    forgetBelow(folder);
    folders_[folder].clear();
    listedAt_[folder] = now;
    for (const auto& entry : found) {
        const std::string path = Path_WithoutClosingSlash(entry.name);
        if (!Path_IsBelow(path, folder)) continue;
        PhoneNode node{entry.isDirectory(), entry.size, entry.attributes};
        // try_emplace keeps a listing that earlier entries of this same search have already
        // filled.
        if (node.directory) folders_.try_emplace(path);
        // Every folder on the way is below `folder` and found by the same
        // search; one that the phone did not list is made up here, so that
        // the way down stays whole.
        std::string child = path;
        for (std::string parent = Path_Parent(child); parent != folder && parent != "/";
             child = parent, parent = Path_Parent(parent)) {
            auto& siblings = folders_[parent];
            // The entry itself overwrites its name in its parent, while folders above it are only
            // added when missing, so a real entry found earlier keeps its attributes. Example: for
            // folder "/a" and entry "/a/b/c/f", "/a/b/c" gets f, "/a/b" gets a made-up c, and "/a"
            // gets b below.
            if (child == path) siblings[Path_Name(child)] = node;
            else siblings.try_emplace(Path_Name(child), PhoneNode{true, 0, ATTRIBUTE_DIRECTORY});
        }
        auto& top = folders_[folder];
        if (child == path) top[Path_Name(child)] = node;
        else top.try_emplace(Path_Name(child), PhoneNode{true, 0, ATTRIBUTE_DIRECTORY});
    }
}

// Any listing counts, even an empty one, whether it is fresh or not.
bool DirectoryCache::isListed(const std::string& folder) const { return folders_.count(folder) != 0; }

// A folder's listing is as old as the search that made it: its own, or that
// of the folder above it whose search found it (or in which the mount made it).
bool DirectoryCache::isFresh(const std::string& folder, double now, double longest) const {
    if (!isListed(folder)) return false;
    for (std::string at = folder;; at = Path_Parent(at)) {
        // Example: "/a" was searched at 100 and "/a/b" was listed by that search. isFresh("/a/b",
        // 130, 60) finds no time for "/a/b", goes up to "/a", and answers 30 < 60, so true.
        if (const auto listed = listedAt_.find(at); listed != listedAt_.end()) return now - listed->second < longest;
        // No searched folder was found on the way up, so the listing counts as stale.
        if (at == "/") return false;
    }
}

const DirectoryCache::Children* DirectoryCache::children(const std::string& folder) const {
    const auto it = folders_.find(folder);
    return it == folders_.end() ? nullptr : &it->second;
}

std::optional<PhoneNode> DirectoryCache::find(const std::string& path) const {
    const Children* siblings = children(Path_Parent(path));
    if (siblings == nullptr) return std::nullopt;
    const auto it = siblings->find(Path_Name(path));
    if (it == siblings->end()) return std::nullopt;
    return it->second;
}

// Does nothing unless the parent is listed, so an unlisted folder never gets a partial listing. A
// new directory gets an empty listing, and a folder already listed keeps its entries.
void DirectoryCache::put(const std::string& path, const PhoneNode& node) {
    const auto parent = folders_.find(Path_Parent(path));
    if (parent == folders_.end()) return;
    parent->second[Path_Name(path)] = node;
    if (node.directory) folders_.try_emplace(path);
}

// Removes the entry from its parent, then the path's own listing, its time and everything below
// it, so a folder made again at the same path starts with no old children.
void DirectoryCache::remove(const std::string& path) {
    const auto parent = folders_.find(Path_Parent(path));
    if (parent != folders_.end()) parent->second.erase(Path_Name(path));
    folders_.erase(path);
    listedAt_.erase(path);
    forgetBelow(path);
}

// Unlike remove, this leaves the entry in its parent's listing and drops only the folder's own
// contents and those below it.
void DirectoryCache::forget(const std::string& folder) {
    folders_.erase(folder);
    listedAt_.erase(folder);
    forgetBelow(folder);
}

void DirectoryCache::clear() {
    folders_.clear();
    listedAt_.clear();
}

// Adds up the file sizes in the folder's own listing and in every listing below it; folders count
// only through their own listings. The sum is 64-bit because many 32-bit sizes together can go
// beyond 32 bits.
std::optional<uint64_t> DirectoryCache::bytesBelow(const std::string& folder) const {
    if (!isListed(folder)) return std::nullopt;
    uint64_t total = 0;
    auto add = [&total](const Children& children) {
        for (const auto& [name, node] : children)
            if (!node.directory) total += node.size;
    };
    add(folders_.at(folder));
    // The keys just after "folder/" are exactly the listings below the folder, as in forgetBelow.
    for (auto it = folders_.upper_bound(folder + "/"); it != folders_.end() && Path_IsBelow(it->first, folder); ++it)
        add(it->second);
    return total;
}
