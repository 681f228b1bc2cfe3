// Open files: handles, reads with read-ahead, writes at any offset, sizes.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mount/mounted_phone.h"

namespace {

// Reads in sequence fetch ahead, so that small reads in a row cost one stretch
// of transactions, not one each: the first fetches READ_AHEAD_FIRST, and each
// one after it twice as much as the one before, up to READ_AHEAD_MOST. A read
// elsewhere fetches only what it asks: fetching ahead of a random read costs
// transactions that the next read, somewhere else, does not use.
constexpr uint32_t READ_AHEAD_FIRST = 16 * 1024;
constexpr uint32_t READ_AHEAD_MOST = 64 * 1024;
constexpr uint64_t LARGEST_FILE = UINT32_MAX;  // the protocol's positions are 32-bit
constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

bool Writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

}  // namespace

std::shared_ptr<MountedPhone::OpenFile> MountedPhone::openFileFor(const std::string& path, const PhoneNode& node) {
    if (const auto open = openFiles_.find(path); open != openFiles_.end()) return open->second;
    auto file = std::make_shared<OpenFile>();
    file->path = path;
    file->size = node.size;
    file->attributes = node.attributes;
    file->knownInEpoch = seenEpoch_;
    return file;
}

uint64_t MountedPhone::addHandle(std::shared_ptr<OpenFile> file, bool writable) {
    ++file->handles;
    openFiles_[file->path] = file;
    const uint64_t id = nextHandle_++;
    handles_[id] = {std::move(file), writable};
    return id;
}

// An open file's size and attributes as the phone has them now: after the
// phone went and came back (or after a write that failed part of the way)
// they are looked up again.
int MountedPhone::refresh(OpenFile& file) {
    if (file.removed) return -EIO;
    if (file.knownInEpoch == seenEpoch_) return 0;
    PhoneNode node;  // (a stale open file is not what the lookup answers from)
    int error = lookup(file.path, &node);
    if (error == 0 && node.directory) error = -EIO;
    if (error != 0) return error == -ENOENT ? -EIO : error;
    file.size = node.size;
    file.attributes = node.attributes;
    file.knownInEpoch = seenEpoch_;
    return 0;
}

void MountedPhone::noteSize(OpenFile& file, uint32_t size) {
    file.size = size;
    cache_.put(file.path, {false, size, file.attributes});
}

// The file grows with zeros or is cut. The protocol cannot cut a file: it is
// made again from its first `size` bytes.
int MountedPhone::resize(OpenFile& file, uint32_t size) {
    const uint32_t current = file.size;
    if (size == current) return 0;
    file.ahead.clear();
    if (size > current) {
        if (int error = openOnPhone(file.path, file.attributes)) return error;
        if (int error = seekOnPhone(current)) return error;
        const int error = writeZerosOnPhone(size - current, file.path);
        if (error) {
            file.knownInEpoch = SIZE_UNKNOWN;
            cache_.forget(Path_Parent(file.path));
            return error;
        }
        noteSize(file, size);
        return 0;
    }
    std::vector<uint8_t> kept(size);
    if (size > 0) {
        if (int error = openOnPhone(file.path, file.attributes)) return error;
        if (int error = seekOnPhone(0)) return error;
        if (int error = readOnPhone(kept.data(), size)) return error;
    }
    if (int error = deleteOnPhone(file.path)) return error;
    noteSize(file, 0);
    if (int error = openOnPhone(file.path, file.attributes)) return error;
    if (int error = writeOnPhone(kept.data(), size, file.path)) {
        file.knownInEpoch = SIZE_UNKNOWN;
        cache_.forget(Path_Parent(file.path));
        return error;
    }
    noteSize(file, size);
    return 0;
}

int MountedPhone::open(const std::string& path, int flags, uint64_t* handle) {
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    return openEntry(path, node, flags, handle);
}

int MountedPhone::openEntry(const std::string& path, const PhoneNode& node, int flags, uint64_t* handle) {
    if (node.directory) return -EISDIR;
    const bool writable = Writable(flags);
    if (writable && (node.attributes & ATTRIBUTE_READ_ONLY)) return -EACCES;
    auto file = openFileFor(path, node);
    if (writable && (flags & O_TRUNC)) {
        if (int error = resize(*file, 0)) return error;
    }
    *handle = addHandle(std::move(file), writable);
    return 0;
}

int MountedPhone::create(const std::string& path, mode_t mode, int flags, uint64_t* handle) {
    const Turn turn(*this);
    const int error = checkNewName(path);
    if (error == -EEXIST && !(flags & O_EXCL)) {
        PhoneNode node;
        if (int error = lookup(path, &node)) return error;
        return openEntry(path, node, flags, handle);
    }
    if (error) return error;
    const uint16_t attributes = (mode & 0222) ? 0 : ATTRIBUTE_READ_ONLY;
    if (int error = openOnPhone(path, attributes)) return error;
    const PhoneNode node{false, 0, attributes};
    cache_.put(path, node);
    *handle = addHandle(openFileFor(path, node), true);
    return 0;
}

int MountedPhone::read(uint64_t handle, char* buffer, size_t size, uint64_t offset) {
    const Turn turn(*this);
    if (int error = checkLink()) return error;
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return -EBADF;
    OpenFile& file = *found->second.file;
    if (int error = refresh(file)) return error;
    if (offset >= file.size) return 0;
    const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(size, file.size - offset));
    const auto start = static_cast<uint32_t>(offset);
    const bool ahead = start >= file.aheadOffset && start - file.aheadOffset + uint64_t{wanted} <= file.ahead.size();
    const bool sequential = start == file.readEnd;
    file.aheadSize = sequential ? std::clamp(file.aheadSize * 2, READ_AHEAD_FIRST, READ_AHEAD_MOST) : 0;
    file.readEnd = start + wanted;
    if (!ahead) {
        const uint32_t fetch = std::min(std::max(wanted, file.aheadSize), file.size - start);
        file.ahead.resize(fetch);
        file.aheadOffset = start;
        int error = openOnPhone(file.path, file.attributes);
        if (!error) error = seekOnPhone(start);
        if (!error) error = readOnPhone(file.ahead.data(), fetch);
        if (error) {
            file.ahead.clear();
            return error;
        }
    }
    std::memcpy(buffer, file.ahead.data() + (start - file.aheadOffset), wanted);
    return static_cast<int>(wanted);
}

int MountedPhone::write(uint64_t handle, const char* data, size_t size, uint64_t offset) {
    const Turn turn(*this);
    if (int error = checkLink()) return error;
    const auto found = handles_.find(handle);
    if (found == handles_.end() || !found->second.writable) return -EBADF;
    OpenFile& file = *found->second.file;
    if (int error = refresh(file)) return error;
    if (offset + size > LARGEST_FILE) return -EFBIG;
    if (int error = checkRoom(file.path, offset + size > file.size ? offset + size - file.size : 0)) return error;
    file.ahead.clear();
    const auto start = static_cast<uint32_t>(offset);
    if (start > file.size) {
        if (int error = resize(file, start)) return error;
    }
    int error = openOnPhone(file.path, file.attributes);
    if (!error) error = seekOnPhone(start);
    if (!error) error = writeOnPhone(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(size), file.path);
    if (error) {
        // Some of its chunks may have gone: the size is looked up again.
        file.knownInEpoch = SIZE_UNKNOWN;
        cache_.forget(Path_Parent(file.path));
        return error;
    }
    noteSize(file, std::max<uint32_t>(file.size, start + static_cast<uint32_t>(size)));
    return static_cast<int>(size);
}

int MountedPhone::release(uint64_t handle) {
    const Turn turn(*this);
    checkLink();
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return -EBADF;
    const std::shared_ptr<OpenFile> file = found->second.file;
    handles_.erase(found);
    if (--file->handles > 0) return 0;
    if (const auto open = openFiles_.find(file->path); open != openFiles_.end() && open->second == file)
        openFiles_.erase(open);
    // The last handle closes the phone's file, so that nothing stays open on
    // the phone while the mount is idle.
    if (!file->removed && phoneFilePath_ == file->path && connected_) return closeOnPhone();
    return 0;
}

int MountedPhone::truncate(const std::string& path, uint64_t size) {
    const Turn turn(*this);
    PhoneNode node;
    if (int error = lookup(path, &node)) return error;
    if (node.directory) return -EISDIR;
    if (node.attributes & ATTRIBUTE_READ_ONLY) return -EACCES;
    const auto file = openFileFor(path, node);
    if (int error = refresh(*file)) return error;
    return resizeFile(*file, size);
}

int MountedPhone::truncate(uint64_t handle, uint64_t size) {
    const Turn turn(*this);
    if (int error = checkLink()) return error;
    const auto found = handles_.find(handle);
    if (found == handles_.end() || !found->second.writable) return -EBADF;
    OpenFile& file = *found->second.file;
    if (int error = refresh(file)) return error;
    return resizeFile(file, size);
}

// A new size: refused at once when it cannot be (past the protocol's reach,
// or more than the volume has room for), so that the file stays as it was.
int MountedPhone::resizeFile(OpenFile& file, uint64_t size) {
    if (size > LARGEST_FILE) return -EFBIG;
    if (int error = checkRoom(file.path, size > file.size ? size - file.size : 0)) return error;
    return resize(file, static_cast<uint32_t>(size));
}

int MountedPhone::getattr(uint64_t handle, struct stat* out) {
    const Turn turn(*this);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return -EBADF;
    OpenFile& file = *found->second.file;
    if (!file.removed) {
        if (int error = checkLink()) return error;
        if (int error = refresh(file)) return error;
    }
    fillStat({false, file.size, file.attributes}, out);
    // A removed file has no name left.
    if (file.removed) out->st_nlink = 0;
    return 0;
}

void MountedPhone::shutdown() {
    const Turn turn(*this);
    if (connected_) closeOnPhone();
}
