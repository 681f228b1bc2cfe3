// The mount's side of the link: whether the phone is there, and the one file
// the protocol lets it have open, with its position.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "mount/mounted_phone.h"

namespace {

constexpr uint32_t SEEK_FROM_START = 0;
constexpr uint32_t ZERO_BLOCK = 64 * 1024;

}  // namespace

void MountedPhone::linkChanged(bool connected) {
    connected_ = connected;
    ++epoch_;
}

// Every operation that needs the phone starts here, holding the lock: a
// phone that went away (or went and came back) since the last operation
// makes the mount forget what it knew.
int MountedPhone::checkLink() {
    if (seenEpoch_ != epoch_.load()) resetAfterLinkChange();
    // The library's status turns 0 as soon as its watcher sees the phone go,
    // a moment before the event reaches the mount.
    return connected_ && library_.P2K_GetStatus() == 1 ? 0 : -EIO;
}

void MountedPhone::resetAfterLinkChange() {
    seenEpoch_ = epoch_.load();
    cache_.clear();
    for (auto& [path, file] : openFiles_) file->ahead.clear();
    phoneFilePath_.reset();
    phonePosition_.reset();
    if (!connected_) return;
    // The library still counts the file it had open when the phone went: it
    // opens no other until that one is closed.
    if (libraryFileOpen_) {
        count(PhoneCall::Close);
        if (library_.File_Close() == 0) libraryFileOpen_ = false;
    }
    // Partial copies that could not be removed while the phone was away.
    for (auto it = leftToRemove_.begin(); it != leftToRemove_.end();) {
        count(PhoneCall::Delete);
        it = library_.File_Delete(it->c_str()) == 0 ? leftToRemove_.erase(it) : std::next(it);
    }
    // Files a failed rename had replaced, in place of the partial copies.
    for (auto it = toPutBack_.begin(); it != toPutBack_.end();)
        it = putBack(it->first, it->second) ? toPutBack_.erase(it) : std::next(it);
}

// A library call failed: the phone went (the link's events will tell), or it
// refused. Either way the caller sees EIO; the open file's position is no
// longer known.
int MountedPhone::phoneFailure() {
    phonePosition_.reset();
    return -EIO;
}

int MountedPhone::closeOnPhone() {
    if (!libraryFileOpen_) return 0;
    phoneFilePath_.reset();
    phonePosition_.reset();
    count(PhoneCall::Close);
    if (library_.File_Close() != 0) return phoneFailure();
    libraryFileOpen_ = false;
    return 0;
}

int MountedPhone::openOnPhone(const std::string& path, uint16_t attributes) {
    if (libraryFileOpen_ && phoneFilePath_ == path) return 0;
    if (int error = closeOnPhone()) return error;
    count(PhoneCall::Create);
    if (library_.File_Create(path.c_str(), attributes) != 0) return phoneFailure();
    libraryFileOpen_ = true;
    phoneFilePath_ = path;
    phonePosition_ = 0;
    return 0;
}

int MountedPhone::seekOnPhone(uint32_t position) {
    if (phonePosition_ == position) return 0;
    count(PhoneCall::Seek);
    if (library_.File_SetPointer(position, SEEK_FROM_START) != 0) return phoneFailure();
    phonePosition_ = position;
    return 0;
}

int MountedPhone::readOnPhone(uint8_t* buffer, uint32_t count) {
    if (count == 0) return 0;
    this->count(PhoneCall::Read);
    if (library_.File_Read(buffer, count) != 0) return phoneFailure();
    *phonePosition_ += count;
    return 0;
}

// A write the phone refuses is ENOSPC when the volume has no room for it.
int MountedPhone::writeOnPhone(const uint8_t* data, uint32_t count, const std::string& path) {
    if (count == 0) return 0;
    this->count(PhoneCall::Write);
    if (library_.File_Write(data, count) == 0) {
        *phonePosition_ += count;
        return 0;
    }
    phonePosition_.reset();
    const auto free = freeSpace(volumeOf(path));
    return free && *free < count ? -ENOSPC : -EIO;
}

int MountedPhone::writeZerosOnPhone(uint32_t count, const std::string& path) {
    const std::vector<uint8_t> zeros(std::min(count, ZERO_BLOCK), 0);
    for (uint32_t done = 0; done < count;) {
        const uint32_t size = std::min<uint32_t>(count - done, ZERO_BLOCK);
        if (int error = writeOnPhone(zeros.data(), size, path)) return error;
        done += size;
    }
    return 0;
}

int MountedPhone::deleteOnPhone(const std::string& path) {
    if (phoneFilePath_ == path) {
        if (int error = closeOnPhone()) return error;
    }
    count(PhoneCall::Delete);
    return library_.File_Delete(path.c_str()) == 0 ? 0 : phoneFailure();
}

// The volume's free bytes. The library cannot tell a full volume (the phone's
// 0) from a failure: with the phone there, it is taken as full.
std::optional<uint32_t> MountedPhone::freeSpace(const std::string& volume) {
    const std::string name = volume + "/";
    count(PhoneCall::FreeSpace);
    const int32_t free = library_.File_GetFreeSpace(name.c_str());
    if (free != -1) return static_cast<uint32_t>(free);
    if (library_.P2K_GetStatus() == 1 && seenEpoch_ == epoch_.load()) return 0u;
    return std::nullopt;
}

// One search and its listing. A search that finds nothing fails in the
// library like one the phone did not answer; with the phone still there and
// the link unchanged, it is taken as finding nothing.
int MountedPhone::search(const std::string& pattern, std::vector<RemoteEntry>* found) {
    found->clear();
    // The time of the library's search and listing alone, for the xattr.
    const auto started = std::chrono::steady_clock::now();
    struct Timed {
        std::atomic<uint64_t>& total;
        std::chrono::steady_clock::time_point started;
        ~Timed() {
            total += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count());
        }
    } timed{listingMicros_, started};
    count(PhoneCall::Search);
    const int32_t entries = library_.File_CountEx(pattern.c_str());
    if (entries <= 0) {
        if (library_.P2K_GetStatus() == 1 && seenEpoch_ == epoch_.load()) return 0;
        return -EIO;
    }
    count(PhoneCall::List);
    try {
        std::vector<FileListRecord> records(static_cast<size_t>(entries));
        const int32_t nameWidth = library_.File_List(records.data(), static_cast<uint32_t>(entries));
        if (nameWidth < 0) return -EIO;
        found->reserve(records.size());
        for (const auto& record : records) {
            RemoteEntry entry;
            entry.name.assign(record.name, strnlen(record.name, static_cast<size_t>(nameWidth)));
            entry.size = record.tailLong;
            entry.attributes = record.tailWordB;
            found->push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    return seenEpoch_ == epoch_.load() ? 0 : -EIO;
}
