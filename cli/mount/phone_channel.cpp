// The mount's side of the link: whether the phone is there, and the one file
// the protocol lets it have open, with its position.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "mount/mounted_phone.h"

namespace {

constexpr uint32_t SEEK_FROM_START = 0;
// The file system command and its close sub-command (big-endian), for the
// close the library would not send.
constexpr uint32_t COMMAND_FILE_SYSTEM = 0x004A;
constexpr uint8_t RAW_CLOSE[] = {0x00, 0x00, 0x00, 0x04};
constexpr uint32_t ZERO_BLOCK = 64 * 1024;
// How long a yielding copy waits for a waiting operation to take its turn.
constexpr int YIELD_TRIES = 100;
constexpr auto YIELD_PAUSE = std::chrono::microseconds(100);

}  // namespace

MountedPhone::Turn::Turn(MountedPhone& phone) : phone_(phone) {
    ++phone_.waiting_;
    phone_.mutex_.lock();
    --phone_.waiting_;
    ++phone_.turnsTaken_;
}

MountedPhone::Turn::~Turn() { phone_.mutex_.unlock(); }

// Between the blocks of a long copy: when another operation waits, it has
// its turn before the copy goes on (the mutex alone would hand the turn back
// to the copy as often as not). Whatever the phone had open may be another
// file afterwards: the copy opens and positions its files again.
void MountedPhone::yieldTurn() {
    if (waiting_ == 0) return;
    const uint64_t taken = turnsTaken_;
    mutex_.unlock();
    for (int tries = 0; tries < YIELD_TRIES && turnsTaken_ == taken && waiting_ > 0; ++tries)
        std::this_thread::sleep_for(YIELD_PAUSE);
    mutex_.lock();
}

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
    knownFree_.clear();
    for (auto& [path, file] : openFiles_) file->ahead.clear();
    phoneFilePath_.reset();
    phonePosition_.reset();
    if (!connected_) return;
    // The library still counts the file it had open when the phone went: it
    // opens no other until that one is closed.
    if (libraryFileOpen_) {
        count(PhoneCall::Close);
        if (library_.File_Close() == 0) libraryFileOpen_ = false;
    } else {
        closeUncountedOnPhone();
    }
    // Partial copies that could not be removed while the phone was away.
    for (auto it = leftToRemove_.begin(); it != leftToRemove_.end();) {
        count(PhoneCall::Delete);
        it = library_.File_Delete(it->c_str()) == 0 ? leftToRemove_.erase(it) : std::next(it);
    }
    // Files a failed rename had replaced, in place of the partial copies.
    for (auto it = toPutBack_.begin(); it != toPutBack_.end();) {
        if (!putBack(it->first, it->second)) {
            ++it;
            continue;
        }
        store_.remove(it->first);
        it = toPutBack_.erase(it);
    }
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

// A create that the phone carried out but whose reply the unplugging lost
// leaves a file open on the phone that the library does not count: the phone
// refuses every later create, and File_Close, counting nothing open, sends
// nothing. So once the phone is back a close goes as a raw command; with
// nothing open the phone refuses it, which is as good.
void MountedPhone::closeUncountedOnPhone() {
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    count(PhoneCall::Close);
    (void)library_.P2K_SendCMD(COMMAND_FILE_SYSTEM, RAW_CLOSE, sizeof RAW_CLOSE, reply, &length);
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
    if (library_.File_Delete(path.c_str()) != 0) return phoneFailure();
    knownFree_.erase(volumeOf(path));  // asked again when next needed
    return 0;
}

// A write that makes a file longer needs room on its volume: it is refused at
// once when there is none, rather than after writing what fits. The free space
// is asked once and counted down by the mount's own writes; it is asked again
// whenever the count says there is no room (a delete, or the phone, may have
// made some).
int MountedPhone::checkRoom(const std::string& path, uint64_t growth) {
    if (growth == 0) return 0;
    const std::string volume = volumeOf(path);
    auto known = knownFree_.find(volume);
    if (known == knownFree_.end() || known->second < growth) {
        const auto free = freeSpace(volume);
        if (!free) return -EIO;
        known = knownFree_.insert_or_assign(volume, *free).first;
    }
    if (known->second < growth) return -ENOSPC;
    known->second -= growth;
    return 0;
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
