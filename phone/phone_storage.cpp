/*
 * Keeps the phone's files, directories and seem records in two ordered maps that share one mutex.
 * When a folder is given, each change is mirrored to disk before the map entry changes, so a
 * failed disk write leaves that node or record as it was in memory. Public methods lock, pass the
 * path through normalise, look up the node, and then call private helpers such as makeParents,
 * hasRoom, storeFile and the disk writers. Those helpers assume the lock is held and the path is
 * already normalised. The folder constructor makes the sub-folders and calls load, which rebuilds
 * both maps from the folder and its attributes file.
 */
#include "phone/phone_storage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MiB = 1024 * 1024;
constexpr const char* SEEM_FOLDER = "seems";
constexpr const char* SEEM_SUFFIX = ".seem";
constexpr const char* ATTRIBUTES_FILE = "attributes";
// The attributes file holds a line of at most a word, a space, a path and a
// newline for each entry; a few MiB serve any folder a phone can fill.
constexpr uintmax_t ATTRIBUTES_MAX_BYTES = uintmax_t{4} << 20;
// load accepts an attributes line only when its first space is at this index and every character
// before it is a hex digit, which is the shape of the %04x word saveAttributes writes.
constexpr size_t ATTRIBUTE_DIGITS = 4;  // "0010 /a/mobile"
// FolderFault reports any file in the seems folder that is larger than this.
constexpr uintmax_t SEEM_RECORD_MAX_BYTES = 0x10000;  // 16-bit offsets

// The sub-folder of a volume: its name without the slashes ("/a/" -> "a").
std::string VolumeFolder(const std::string& volumeName) {
    std::string out;
    for (char c : volumeName)
        if (c != '/') out.push_back(c);
    return out;
}

// A part is refused when it is empty (as in "/a//x"), "." or "..", or when it holds a NUL or a
// backslash. No part holds '/', because normalise splits on it.
bool ValidPart(const std::string& part) {
    if (part.empty() || part == "." || part == "..") return false;
    return std::none_of(part.begin(), part.end(), [](char c) { return c == '\0' || c == '\\'; });
}

// A file that cannot be opened gives an empty vector, because the stream's iterator then starts at
// its end.
std::vector<uint8_t> ReadWhole(const fs::path& at) {
    std::ifstream in(at, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<PhoneVolume> PhoneStorage::DefaultVolumes() { return {{"/a/", 16 * MiB}, {"/c/", 256 * MiB}}; }

PhoneStorage::PhoneStorage(std::vector<PhoneVolume> volumes) : volumes_(std::move(volumes)) {}

// Errors from making the folders are dropped here, since ec is never read. load then finds
// whatever exists.
PhoneStorage::PhoneStorage(const fs::path& folder, std::vector<PhoneVolume> volumes)
    : volumes_(std::move(volumes)), folder_(folder) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    for (const PhoneVolume& v : volumes_) fs::create_directories(folder_ / VolumeFolder(v.name), ec);
    fs::create_directories(folder_ / SEEM_FOLDER, ec);
    load();
}

// --- paths ------------------------------------------------------------------

std::optional<size_t> PhoneStorage::volumeOf(const std::string& path) const {
    // The first volume whose name is a prefix wins, so "/a/x" lies in "/a/". "/a" lies in no
    // volume, because it is shorter than the name.
    for (size_t i = 0; i < volumes_.size(); ++i)
        if (path.compare(0, volumes_[i].name.size(), volumes_[i].name) == 0) return i;
    return std::nullopt;
}

// The path with a trailing '/' taken off, or none when it is not a valid
// path below a volume.
std::optional<std::string> PhoneStorage::normalise(const std::string& path) const {
    std::string p = path;
    const auto volume = volumeOf(p);
    if (!volume) return std::nullopt;
    const size_t rootLength = volumes_[*volume].name.size();
    // Only one trailing slash is taken off, so "/a/mobile/" becomes "/a/mobile".
    if (p.size() > rootLength && p.back() == '/') p.pop_back();
    // The volume root alone, such as "/a/", is refused here, so a root never becomes a node.
    if (p.size() <= rootLength || p.size() > kMaxPathLength) return std::nullopt;
    std::stringstream rest(p.substr(rootLength));
    std::string part;
    while (std::getline(rest, part, '/'))
        if (!ValidPart(part)) return std::nullopt;
    // getline gives no empty last part after a trailing '/', so a path like "/a/x//" still ends in
    // '/' after the single pop and is caught only here.
    if (p.back() == '/') return std::nullopt;
    return p;
}

// The path must be normalised, so volumeOf has a value. For "/a/m/au/r.mp3" this visits "/a/m" and
// then "/a/m/au". A file on the way makes it fail. A missing directory is made on disk, refused
// through a link, and added with only kDirectoryAttribute. Directories made before a later failure
// stay.
bool PhoneStorage::makeParents(const std::string& path) {
    const size_t rootLength = volumes_[*volumeOf(path)].name.size();
    for (size_t slash = path.find('/', rootLength); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        auto it = nodes_.find(parent);
        if (it != nodes_.end()) {
            if (!it->second.directory) return false;
            continue;
        }
        if (onDisk()) {
            std::error_code ec;
            if (!noLinkOnTheWay(diskPath(parent))) return false;
            fs::create_directories(diskPath(parent), ec);
            if (ec) return false;
        }
        nodes_[parent] = Node{true, kDirectoryAttribute, {}};
    }
    return true;
}

// Scans every node of every volume, so the cost grows with the whole tree. Directories count for
// nothing.
uint64_t PhoneStorage::usedBytes(size_t volume) const {
    uint64_t used = 0;
    for (const auto& [path, node] : nodes_)
        if (!node.directory && volumeOf(path) == volume) used += node.data.size();
    return used;
}

// Whether the path's volume holds the file at `newSize` bytes.
bool PhoneStorage::hasRoom(const std::string& path, uint64_t newSize) const {
    const size_t volume = *volumeOf(path);
    auto it = nodes_.find(path);
    const uint64_t oldSize = it != nodes_.end() ? it->second.data.size() : 0;
    // The subtraction cannot wrap, because usedBytes includes oldSize. For a 16 MiB volume using
    // 10 MiB, replacing a 2 MiB file with 7 MiB gives 10 - 2 + 7 = 15 MiB, so it fits.
    return usedBytes(volume) - oldSize + newSize <= volumes_[volume].sizeBytes;
}

std::optional<uint32_t> PhoneStorage::freeSpace(const std::string& volume) {
    std::lock_guard lk(mutex_);
    for (size_t i = 0; i < volumes_.size(); ++i) {
        const std::string& name = volumes_[i].name;
        if (volume == name || volume + "/" == name)
        {
            const uint64_t used = usedBytes(i);
            // A loaded folder can hold more than the volume's size, and then this answers 0 rather
            // than a wrapped value.
            return used >= volumes_[i].sizeBytes ? 0 : static_cast<uint32_t>(volumes_[i].sizeBytes - used);
        }
    }
    return std::nullopt;
}

// --- files and directories --------------------------------------------------

bool PhoneStorage::isFile(const std::string& path) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    return it != nodes_.end() && !it->second.directory;
}

bool PhoneStorage::isDirectory(const std::string& path) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    return it != nodes_.end() && it->second.directory;
}

std::vector<StorageEntry> PhoneStorage::entries() {
    std::lock_guard lk(mutex_);
    std::vector<StorageEntry> out;
    out.reserve(nodes_.size());
    // Sizes are cast to 32 bits, and the order is the map's byte-wise order of paths.
    for (const auto& [path, node] : nodes_)
        out.push_back({path, node.directory, node.attributes, static_cast<uint32_t>(node.data.size())});
    return out;
}

// The caller holds the lock and passes a normalised path that is not a directory. Room is checked
// before any parent is made, and the disk is written before the node, so a failed write keeps the
// old content in memory.
bool PhoneStorage::storeFile(const std::string& path, std::vector<uint8_t> content, uint16_t attributes) {
    if (!hasRoom(path, content.size())) return false;
    if (!makeParents(path)) return false;
    if (onDisk() && !diskWriteWhole(diskPath(path), content)) return false;
    // count is tested first, so operator[] never inserts an empty node here.
    const bool attributesChanged = nodes_.count(path) == 0 || nodes_[path].attributes != attributes;
    nodes_[path] = Node{false, attributes, std::move(content)};
    // The attributes file is rewritten only for a new file or a changed word.
    if (attributesChanged) saveAttributes();
    return true;
}

bool PhoneStorage::createFile(const std::string& path, uint16_t attributes) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    // An existing file gives true and is left untouched. An existing directory gives false.
    if (it != nodes_.end()) return !it->second.directory;
    return storeFile(*p, {}, attributes);
}

bool PhoneStorage::putFile(const std::string& path, const std::vector<uint8_t>& content, uint16_t attributes) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    if (it != nodes_.end() && it->second.directory) return false;
    return storeFile(*p, content, attributes);
}

std::optional<std::vector<uint8_t>> PhoneStorage::fileContent(const std::string& path) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return std::nullopt;
    auto it = nodes_.find(*p);
    if (it == nodes_.end() || it->second.directory) return std::nullopt;
    return it->second.data;
}

std::optional<uint32_t> PhoneStorage::fileSize(const std::string& path) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return std::nullopt;
    auto it = nodes_.find(*p);
    if (it == nodes_.end() || it->second.directory) return std::nullopt;
    return static_cast<uint32_t>(it->second.data.size());
}

std::vector<uint8_t> PhoneStorage::readFile(const std::string& path, uint32_t position, uint32_t count) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return {};
    auto it = nodes_.find(*p);
    if (it == nodes_.end() || it->second.directory) return {};
    const std::vector<uint8_t>& data = it->second.data;
    // A position at or past the end gives an empty result, the same as for an absent file.
    if (position >= data.size()) return {};
    // For a 10-byte file, position 8 and count 5 give n = min(5, 2) = 2, which is bytes 8 and 9.
    const size_t n = std::min<size_t>(count, data.size() - position);
    return std::vector<uint8_t>(data.begin() + position, data.begin() + position + n);
}

bool PhoneStorage::writeFile(const std::string& path, uint32_t position, const uint8_t* data, size_t length) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    if (it == nodes_.end() || it->second.directory) return false;
    std::vector<uint8_t>& content = it->second.data;
    // A position equal to the size appends. A position past it is refused, so no gap is ever
    // zero-filled.
    if (position > content.size()) return false;
    // The sum is taken in 64 bits so that position + length cannot wrap.
    const uint64_t end = static_cast<uint64_t>(position) + length;
    // Room is judged on the larger of the new end and the old size. For a 10-byte file, writing 4
    // bytes at 2 needs 10 bytes, while writing them at 8 needs 12.
    if (!hasRoom(*p, std::max<uint64_t>(end, content.size()))) return false;
    // The disk write comes first, so a failed write leaves the memory copy unchanged.
    if (onDisk() && !diskWriteAt(diskPath(*p), position, data, length)) return false;
    if (end > content.size()) content.resize(end);
    std::copy(data, data + length, content.begin() + position);
    return true;
}

bool PhoneStorage::removeFile(const std::string& path) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    if (it == nodes_.end() || it->second.directory) return false;
    if (onDisk()) {
        std::error_code ec;
        if (!noLinkOnTheWay(diskPath(*p)) || !fs::remove(diskPath(*p), ec) || ec) return false;
    }
    // A file whose word is zero has no line in the attributes file, so removing it needs no
    // rewrite.
    const bool hadAttributes = it->second.attributes != 0;
    nodes_.erase(it);
    if (hadAttributes) saveAttributes();
    return true;
}

bool PhoneStorage::makeDirectory(const std::string& path, uint16_t attributes) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    // Any existing node, file or directory, makes this fail.
    if (!p || nodes_.count(*p) != 0) return false;
    if (!makeParents(*p)) return false;
    if (onDisk()) {
        std::error_code ec;
        if (!noLinkOnTheWay(diskPath(*p))) return false;
        fs::create_directory(diskPath(*p), ec);
        if (ec) return false;
    }
    // The word always carries kDirectoryAttribute, so saveAttributes writes a line for this
    // directory.
    nodes_[*p] = Node{true, static_cast<uint16_t>(attributes | kDirectoryAttribute), {}};
    saveAttributes();
    return true;
}

bool PhoneStorage::removeDirectory(const std::string& path) {
    std::lock_guard lk(mutex_);
    const auto p = normalise(path);
    if (!p) return false;
    auto it = nodes_.find(*p);
    if (it == nodes_.end() || !it->second.directory) return false;
    auto below = nodes_.lower_bound(*p + "/");
    // Keys that start with p + "/" sort together and come first among keys at or after it. So only
    // the first one needs testing to know whether the directory has anything below it.
    if (below != nodes_.end() && below->first.compare(0, p->size() + 1, *p + "/") == 0) return false;
    if (onDisk()) {
        std::error_code ec;
        if (!fs::remove(diskPath(*p), ec) || ec) return false;
    }
    nodes_.erase(it);
    saveAttributes();
    return true;
}

// --- seems ------------------------------------------------------------------

std::optional<std::vector<uint8_t>> PhoneStorage::seem(uint16_t seem, uint16_t record) {
    std::lock_guard lk(mutex_);
    auto it = seems_.find({seem, record});
    if (it == seems_.end()) return std::nullopt;
    return it->second;
}

bool PhoneStorage::writeSeem(uint16_t seem, uint16_t record, uint16_t offset, const std::vector<uint8_t>& data) {
    std::lock_guard lk(mutex_);
    // Works on a copy, and the map keeps the old bytes until the disk write succeeds. Growth fills
    // with zeros: offset 4 with 3 bytes in a 5-byte record resizes it to 7.
    std::vector<uint8_t> content = seems_[{seem, record}];
    if (content.size() < offset + data.size()) content.resize(offset + data.size());
    std::copy(data.begin(), data.end(), content.begin() + offset);
    if (onDisk() && !diskWriteWhole(seemPath({seem, record}), content)) return false;
    seems_[{seem, record}] = std::move(content);
    return true;
}

// Replaces the record outright, with nothing kept from its old bytes.
bool PhoneStorage::putSeem(uint16_t seem, uint16_t record, const std::vector<uint8_t>& data) {
    std::lock_guard lk(mutex_);
    if (onDisk() && !diskWriteWhole(seemPath({seem, record}), data)) return false;
    seems_[{seem, record}] = data;
    return true;
}

// --- the folder -------------------------------------------------------------

namespace {

std::string Said(const fs::path& entry, const std::string& what) { return entry.string() + ": " + what; }

// Why one entry of the folder cannot be served; none when it can.
std::optional<std::string> EntryFault(const fs::path& entry, const fs::file_status& status, uintmax_t largest) {
    std::error_code ec;
    if (!fs::exists(status)) return std::nullopt;  // made when the phone starts
    if (fs::is_symlink(status)) return Said(entry, "a link (the phone would write through it); the phone serves no links");
    if (fs::is_directory(status)) return std::nullopt;
    if (!fs::is_regular_file(status)) return Said(entry, "not a regular file (a FIFO, a device or a socket)");
    if (fs::file_size(entry, ec) > largest)
        return Said(entry, "larger than " + std::to_string(largest) + " bytes, more than the phone can hold");
    return std::nullopt;
}

}  // namespace

// Walks each volume root and everything below it, then the seems folder and the attributes file,
// and returns the first fault found. An iteration error ends that walk silently.
std::optional<std::string> PhoneStorage::FolderFault(const fs::path& folder, const std::vector<PhoneVolume>& volumes) {
    std::error_code ec;
    for (const PhoneVolume& volume : volumes) {
        const fs::path root = folder / VolumeFolder(volume.name);
        if (auto fault = EntryFault(root, fs::symlink_status(root, ec), volume.sizeBytes)) return fault;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (auto fault = EntryFault(it->path(), it->symlink_status(ec), volume.sizeBytes)) return fault;
    }
    const fs::path seems = folder / SEEM_FOLDER;
    // The limit of 0 matters only if "seems" is not a directory: a directory passes before the
    // size check, but a file there is reported for any byte.
    if (auto fault = EntryFault(seems, fs::symlink_status(seems, ec), 0)) return fault;
    for (auto it = fs::directory_iterator(seems, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (auto fault = EntryFault(it->path(), it->symlink_status(ec), SEEM_RECORD_MAX_BYTES)) return fault;
    const fs::path attributes = folder / ATTRIBUTES_FILE;
    const fs::file_status status = fs::symlink_status(attributes, ec);
    if (fs::exists(status)) return EntryFault(attributes, status, ATTRIBUTES_MAX_BYTES);
    return std::nullopt;
}

// "/a/mobile/x" maps to folder/a/mobile/x.
fs::path PhoneStorage::diskPath(const std::string& path) const {
    const PhoneVolume& volume = volumes_[*volumeOf(path)];
    return folder_ / VolumeFolder(volume.name) / path.substr(volume.name.size());
}

// Seem 0x12 and record 3 give "0012_0003.seem".
fs::path PhoneStorage::seemPath(SeemKey key) const {
    char name[32];
    std::snprintf(name, sizeof name, "%04x_%04x%s", key.first, key.second, SEEM_SUFFIX);
    return folder_ / SEEM_FOLDER / name;
}

bool PhoneStorage::noLinkOnTheWay(const fs::path& at) const {
    fs::path walked = folder_;
    std::error_code ec;
    // Checks each step from the folder down, including the final entry, so writing to an existing
    // link also fails. A ".." in the relative path, meaning a path outside the folder, fails too.
    for (const fs::path& part : at.lexically_relative(folder_)) {
        walked /= part;
        if (part == ".." || fs::is_symlink(fs::symlink_status(walked, ec))) return false;
    }
    return true;
}

bool PhoneStorage::diskWriteWhole(const fs::path& at, const std::vector<uint8_t>& content) {
    if (!noLinkOnTheWay(at)) return false;
    // Truncates the file. The result is true only when the stream is still good after the write,
    // and a file that cannot be opened gives false.
    std::ofstream out(at, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

bool PhoneStorage::diskWriteAt(const fs::path& at, uint32_t position, const uint8_t* data, size_t length) {
    if (!noLinkOnTheWay(at)) return false;
    // in|out keeps the existing bytes but cannot create the file, which is why writeFile needs the
    // node to exist already.
    std::fstream out(at, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return false;
    out.seekp(position);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    return static_cast<bool>(out);
}

void PhoneStorage::saveAttributes() {
    if (!onDisk()) return;
    // Rewrites the whole file from the map each time and skips zero words. Write errors are not
    // reported.
    std::ofstream out(folder_ / ATTRIBUTES_FILE, std::ios::trunc);
    for (const auto& [path, node] : nodes_) {
        if (node.attributes == 0) continue;
        char word[8];
        std::snprintf(word, sizeof word, "%04x", node.attributes);
        out << word << ' ' << path << '\n';
    }
}

// Runs in three steps: nodes from the volume folders first, then attribute words for nodes found,
// then seem records. Entries that normalise refuses, for example too long, are skipped. Links are
// neither directories nor files, so they are neither loaded nor descended into.
void PhoneStorage::load() {
    std::error_code ec;
    for (const PhoneVolume& volume : volumes_) {
        const fs::path root = folder_ / VolumeFolder(volume.name);
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // generic_string uses '/', so the joined path has the same form on every platform.
            const std::string relative = fs::relative(it->path(), root, ec).generic_string();
            const auto path = normalise(volume.name + relative);
            if (!path) continue;
            const fs::file_status status = it->symlink_status(ec);  // a link is neither: not followed
            if (fs::is_directory(status))
                nodes_[*path] = Node{true, kDirectoryAttribute, {}};
            else if (fs::is_regular_file(status))
                nodes_[*path] = Node{false, 0, ReadWhole(it->path())};
        }
    }
    std::ifstream attributes(folder_ / ATTRIBUTES_FILE);
    std::string line;
    while (std::getline(attributes, line)) {
        const size_t space = line.find(' ');
        if (space != ATTRIBUTE_DIGITS || !std::all_of(line.begin(), line.begin() + space, [](unsigned char c) { return std::isxdigit(c) != 0; })) continue;
        auto it = nodes_.find(line.substr(space + 1));
        if (it == nodes_.end()) continue;
        uint16_t word = static_cast<uint16_t>(std::strtoul(line.substr(0, space).c_str(), nullptr, 16));
        // A directory's word always keeps kDirectoryAttribute, even when the file left it out.
        if (it->second.directory) word |= kDirectoryAttribute;
        it->second.attributes = word;
    }
    for (auto it = fs::directory_iterator(folder_ / SEEM_FOLDER, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        unsigned seemNumber = 0, recordNumber = 0;
        char suffix[8] = {};
        const std::string name = it->path().filename().string();
        // Exactly three fields must match. "0012_0003.seem" gives 0x12 and 3, and shorter hex such
        // as "12_3.seem" is also accepted.
        if (std::sscanf(name.c_str(), "%4x_%4x%7s", &seemNumber, &recordNumber, suffix) != 3) continue;
        if (std::string(suffix) != SEEM_SUFFIX || !fs::is_regular_file(it->symlink_status(ec))) continue;
        seems_[{static_cast<uint16_t>(seemNumber), static_cast<uint16_t>(recordNumber)}] = ReadWhole(it->path());
    }
}
