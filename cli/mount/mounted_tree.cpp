// Folders and entries: the volumes at the top, listings, making and removing,
// renaming, free space and attributes.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "mount/mounted_phone.h"

namespace {

constexpr mode_t FOLDER_MODE = 0755;
constexpr mode_t FILE_MODE = 0644;
// Clears every write bit, so a read-only file's 0644 becomes 0444 and a read-only folder's 0755
// becomes 0555.
constexpr mode_t NO_WRITE = ~static_cast<mode_t>(0222);
// statfs reports in blocks of this size: totals are rounded up to it and free space is rounded
// down.
constexpr unsigned long STATFS_BLOCK = 1024;
constexpr unsigned long NAME_MAX_BYTES = 255;
// Folders made through mkdir are created with no attribute bits set.
constexpr uint16_t NEW_FOLDER_ATTRIBUTES = 0;

struct AttributeName {
    uint16_t bit;
    const char* name;
};
// The names are appended in this table's order, whatever the order of the bits.
constexpr AttributeName ATTRIBUTE_NAMES[] = {
    {ATTRIBUTE_READ_ONLY, "read-only"}, {ATTRIBUTE_HIDDEN, "hidden"},   {ATTRIBUTE_SYSTEM, "system"},
    {ATTRIBUTE_DIRECTORY, "directory"}, {ATTRIBUTE_ARCHIVE, "archive"},
};

// Gives the attribute word as four hex digits followed by the name of each set bit. For example,
// 0x0022 has 0x02 and 0x20 set, giving "0x0022 hidden archive". The buffer of 8 holds "0x", four
// digits and the ending zero.
std::string AttributeText(uint16_t attributes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", attributes);
    std::string text = hex;
    for (const auto& attribute : ATTRIBUTE_NAMES)
        if (attributes & attribute.bit) text += std::string(" ") + attribute.name;
    return text;
}

// Describes the root, each volume, and the "." and ".." of every listing, with no phone needed.
const PhoneNode VOLUME_NODE{true, 0, ATTRIBUTE_DIRECTORY};

}  // namespace

MountedPhone::MountedPhone(const CorvaneLibrary& library, std::vector<std::string> volumes, MountSettings settings)
    : library_(library), settings_(settings), volumes_(std::move(volumes)), mountTime_(time(nullptr)),
      owner_(getuid()), group_(getgid()) {
    // Files a previous mount could not put back are loaded here, before any operation can run.
    loadKeptFiles();
}

MountedPhone::~MountedPhone() = default;

bool MountedPhone::isVolume(const std::string& path) const {
    for (const auto& volume : volumes_)
        if (path == "/" + volume) return true;
    return false;
}

// "/a/mobile/x" -> "/a".
std::string MountedPhone::volumeOf(const std::string& path) const {
    // The search starts at index 1 to skip the leading slash. A path with no second slash is its
    // own volume: "/a" gives "/a".
    const auto slash = path.find('/', 1);
    return slash == std::string::npos ? path : path.substr(0, slash);
}

void MountedPhone::fillStat(const PhoneNode& node, struct stat* out) const {
    *out = {};
    mode_t mode = node.directory ? (S_IFDIR | FOLDER_MODE) : (S_IFREG | FILE_MODE);
    if (node.attributes & ATTRIBUTE_READ_ONLY) mode &= NO_WRITE;
    out->st_mode = mode;
    // 1 for folders: "not counted", so that find does not guess from it.
    out->st_nlink = 1;
    // Folders always report size 0. A file's blocks are its size rounded up to 512-byte units:
    // 1000 bytes gives 2 blocks.
    out->st_size = node.directory ? 0 : node.size;
    out->st_blocks = (out->st_size + 511) / 512;
    out->st_blksize = 64 * 1024;
    out->st_uid = owner_;
    out->st_gid = group_;
    // The phone keeps no times: every entry has the mount's.
    out->st_atime = out->st_mtime = out->st_ctime = mountTime_;
}

// Seconds on the steady clock, for the listings' expiry.
double MountedPhone::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A folder's listing, searched again once older than the listing expiry (so
// that what the phone or another program changed shows).
int MountedPhone::ensureListed(const std::string& folder) {
    if (int error = checkLink()) return error;
    if (cache_.isFresh(folder, now(), settings_.listingSeconds)) return 0;
    // The time is taken before the search, so the listing's age counts from when its contents were
    // asked for.
    const double searched = now();
    std::vector<RemoteEntry> found;
    if (int error = search(folder + "/*", &found)) return error;
    cache_.fillSubtree(folder, found, searched);
    return 0;
}

// The entry at `path`, from its folder's listing (made when needed).
int MountedPhone::lookup(const std::string& path, PhoneNode* node) {
    if (path.size() > PHONE_PATH_MAX) return -ENAMETOOLONG;
    if (isVolume(path)) {
        *node = VOLUME_NODE;
        return 0;
    }
    // A path outside the known volumes is refused without asking the phone.
    if (!isVolume(volumeOf(path))) return -ENOENT;
    if (int error = checkLink()) return error;
    // A file open in the current link epoch is described from its tracked size and attributes.
    // These can be newer than the listing after writes through the mount. A removed file falls
    // through to the listing.
    if (const auto open = openFiles_.find(path); open != openFiles_.end() && !open->second->removed &&
                                                  open->second->knownInEpoch == seenEpoch_) {
        *node = {false, open->second->size, open->second->attributes};
        return 0;
    }
    if (int error = ensureListed(Path_Parent(path))) return error;
    const auto found = cache_.find(path);
    if (!found) return -ENOENT;
    *node = *found;
    return 0;
}

// A name the phone can carry, in a folder that is there, not taken yet.
int MountedPhone::checkNewName(const std::string& path) {
    // Both limits apply: the whole path must fit the phone's field, and the last name must fit
    // NAME_MAX_BYTES.
    if (path.size() > PHONE_PATH_MAX || Path_Name(path).size() > NAME_MAX_BYTES) return -ENAMETOOLONG;
    if (path.find('\\') != std::string::npos) return -EINVAL;
    PhoneNode parent;
    if (Path_Parent(path) == "/") return -EACCES;  // no new volumes
    if (int error = lookup(Path_Parent(path), &parent)) return error;
    if (!parent.directory) return -ENOTDIR;
    PhoneNode existing;
    // ENOENT means the name is free. Any other failure, such as EIO, is passed on rather than
    // taken as free.
    const int error = lookup(path, &existing);
    if (error == 0) return -EEXIST;
    return error == -ENOENT ? 0 : error;
}

int MountedPhone::getattr(const std::string& path, struct stat* out) {
    // The root and the volumes are answered without taking a turn or checking the link.
    if (path == "/") {
        fillStat(VOLUME_NODE, out);
        return 0;
    }
    if (isVolume(path)) {
        fillStat(VOLUME_NODE, out);
        return 0;
    }
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    fillStat(node, out);
    return 0;
}

int MountedPhone::readdir(const std::string& path,
                          const std::function<void(const std::string&, const struct stat&)>& add) {
    struct stat st;
    fillStat(VOLUME_NODE, &st);
    add(".", st);
    add("..", st);
    // The root lists the volumes found at start, without the phone.
    if (path == "/") {
        for (const auto& volume : volumes_) add(volume, st);
        return 0;
    }
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    if (!node.directory) return -ENOTDIR;
    if (int error = ensureListed(path)) return error;
    for (const auto& [name, child] : *cache_.children(path)) {
        PhoneNode shown = child;
        // An open file's tracked size replaces the listing's size, so writes not yet seen by a
        // search still show.
        if (const auto open = openFiles_.find(path + "/" + name); open != openFiles_.end())
            shown.size = open->second->size;
        fillStat(shown, &st);
        add(name, st);
    }
    return 0;
}

// The library does not say whether the phone made the folder: a search looks.
int MountedPhone::makeFolder(const std::string& path, uint16_t attributes) {
    count(PhoneCall::MakeDir);
    // The call's result is not used. The search of names beginning with `path` decides, and only
    // an exact-name folder counts.
    library_.File_CreateDir(path.c_str(), attributes & ~ATTRIBUTE_DIRECTORY);
    std::vector<RemoteEntry> found;
    if (int error = search(path + "*", &found)) return error;
    for (const auto& entry : found)
        if (Path_WithoutClosingSlash(entry.name) == path && entry.isDirectory()) {
            cache_.put(path, {true, 0, entry.attributes});
            return 0;
        }
    // If no folder of that name is found, the folder counts as not made.
    return -EIO;
}

int MountedPhone::mkdir(const std::string& path) {
    const Turn turn(*this);
    if (int error = checkNewName(path)) return error;
    return makeFolder(path, NEW_FOLDER_ATTRIBUTES);
}

int MountedPhone::rmdir(const std::string& path) {
    // The root and volumes are refused before any turn is taken.
    if (path == "/" || isVolume(path)) return -EBUSY;
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    if (!node.directory) return -ENOTDIR;
    if (int error = ensureListed(path)) return error;
    if (!cache_.children(path)->empty()) return -ENOTEMPTY;
    count(PhoneCall::RemoveDir);
    if (library_.File_DeleteDir(path.c_str()) != 0) return phoneFailure();
    cache_.remove(path);
    return 0;
}

int MountedPhone::unlink(const std::string& path) {
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    if (node.directory) return -EISDIR;
    if (int error = deleteOnPhone(path)) return error;
    cache_.remove(path);
    // The open file is marked removed and leaves the map. Handles still hold it, so getattr
    // through a handle can describe it.
    if (const auto open = openFiles_.find(path); open != openFiles_.end()) {
        open->second->removed = true;
        openFiles_.erase(open);
    }
    return 0;
}

int MountedPhone::statfs(const std::string& path, struct statvfs* out) {
    *out = {};
    out->f_bsize = out->f_frsize = STATFS_BLOCK;
    out->f_namemax = NAME_MAX_BYTES;
    const Turn turn(*this);
    if (int error = checkLink()) return error;
    // The root sums every volume. Any other path uses its own volume's letter with the slash
    // stripped: "/a/x" gives "a".
    const std::vector<std::string> volumes =
        path == "/" ? std::vector<std::string>(volumes_.begin(), volumes_.end()) : std::vector{volumeOf(path).substr(1)};
    uint64_t free = 0;
    uint64_t used = 0;
    for (const auto& volume : volumes) {
        const std::string folder = "/" + volume;
        // A path whose first part is not a volume gives ENOENT, even after the free-space calls
        // for earlier volumes.
        if (!isVolume(folder)) return -ENOENT;
        const auto volumeFree = freeSpace(folder);
        if (!volumeFree) return -EIO;
        if (int error = ensureListed(folder)) return error;
        free += *volumeFree;
        // Used bytes come from the listing of the whole volume. A volume with no total counts as
        // 0.
        used += cache_.bytesBelow(folder).value_or(0);
    }
    // Example: free 3000 and used 500 give f_blocks 4 (rounded up) and f_bfree 2 (rounded down).
    out->f_blocks = (free + used + STATFS_BLOCK - 1) / STATFS_BLOCK;
    out->f_bfree = out->f_bavail = free / STATFS_BLOCK;
    return 0;
}

int MountedPhone::getxattr(const std::string& path, const std::string& name, std::string* value) {
    // Both root attributes are answered without lookup or link check, so they work while the phone
    // is away.
    if (path == "/" && name == XATTR_CALLS) {
        *value = callCounts();
        return static_cast<int>(value->size());
    }
    if (path == "/" && name == XATTR_PENDING) {
        *value = pendingFiles();
        return static_cast<int>(value->size());
    }
    if (name != XATTR_ATTRIBUTES) return -ENODATA;
    // The root has no attribute word of its own.
    if (path == "/") return -ENODATA;
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    *value = AttributeText(node.attributes);
    return static_cast<int>(value->size());
}

std::vector<std::string> MountedPhone::listxattr(const std::string& path) {
    if (path == "/") return {XATTR_CALLS, XATTR_PENDING};
    return {XATTR_ATTRIBUTES};
}

std::string MountedPhone::pendingFiles() {
    const Turn turn(*this);
    std::string paths;
    // Gives one path per line, and an empty string when nothing waits to be put back.
    for (const auto& [path, file] : toPutBack_) paths += path + "\n";
    return paths;
}

std::string MountedPhone::callCounts() {
    static constexpr const char* NAMES[] = {"search", "list",   "create", "close", "read",  "write",
                                            "seek",   "delete", "mkdir",  "rmdir", "free"};
    // This checks only the count. The names must still follow PhoneCall's order for each count to
    // get the right label.
    static_assert(std::size(NAMES) == static_cast<size_t>(PhoneCall::Count));
    std::string text;
    for (size_t i = 0; i < std::size(NAMES); ++i)
        text += std::string(i ? " " : "") + NAMES[i] + "=" + std::to_string(calls_[i].load());
    return text + " listing_us=" + std::to_string(listingMicros_.load());
}
