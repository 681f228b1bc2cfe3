// The phone's file system as the mount serves it, in the terms of a file
// system: each operation returns 0 (or a count) or a negative errno.
//
//  - Each volume is a folder at the top ("/a" for the phone's "/a/"). The
//    top and the volumes are answered without the phone, so that the mount's
//    root stays usable while the phone is away.
//  - Folders are listed with one search each (directory_cache.h), kept until
//    the mount itself changes them or the phone goes away.
//  - The protocol has one open file at a time: every operation takes the one
//    lock, and the file open on the phone is switched to the one an operation
//    needs (closed, the other opened, its position set). The phone's position
//    is tracked, so sequential reads and writes never seek; reads fetch ahead.
//  - When the phone goes, every operation that needs it fails with EIO (the
//    library fails at once once its watcher has seen the phone go, and within
//    its time-outs before that). When it comes back, the mount forgets what it
//    knew, tidies up what it could not finish, and serves it again.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane_library.h"
#include "mount/directory_cache.h"
#include "mount/mount_settings.h"
#include "mount/put_back_store.h"

// The phone's attribute bits (as in a FAT directory entry).
constexpr uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint16_t ATTRIBUTE_HIDDEN = 0x02;
constexpr uint16_t ATTRIBUTE_SYSTEM = 0x04;
constexpr uint16_t ATTRIBUTE_ARCHIVE = 0x20;

// The longest full path the phone carries: a listing entry's name field less
// its ending zero.
constexpr size_t PHONE_PATH_MAX = 259;

// Extended attributes: the phone's attribute word of an entry ("0x0022
// hidden archive"), and on the mount's root the library calls made so far
// ("search=3 list=3 ... listing_us=5120": the last is the time spent in
// searches and listings, in microseconds).
constexpr const char* XATTR_ATTRIBUTES = "user.corvane.attributes";
constexpr const char* XATTR_CALLS = "user.corvane.calls";
// On the mount's root: the files whose bytes only the mount holds (a rename
// replaced them and its copy failed), one path a line; empty when none.
// `corvane umount` refuses while it is not empty.
constexpr const char* XATTR_PENDING = "user.corvane.pending";


// The library calls the mount makes, counted (for the xattr above).
enum class PhoneCall { Search, List, Create, Close, Read, Write, Seek, Delete, MakeDir, RemoveDir, FreeSpace, Count };

class MountedPhone {
public:
    // `volumes`: the volume letters found when the mount started ("a", "c").
    MountedPhone(const CorvaneLibrary& library, std::vector<std::string> volumes, MountSettings settings = {});
    ~MountedPhone();

    // From the link's event thread: the phone came (true) or went (false).
    void linkChanged(bool connected);

    const MountSettings& settings() const { return settings_; }

    int getattr(const std::string& path, struct stat* out);
    // Through an open handle: a file removed while open is still described
    // (no links), from what the mount knows of it.
    int getattr(uint64_t handle, struct stat* out);
    int readdir(const std::string& path, const std::function<void(const std::string&, const struct stat&)>& add);
    int open(const std::string& path, int flags, uint64_t* handle);
    int create(const std::string& path, mode_t mode, int flags, uint64_t* handle);
    int read(uint64_t handle, char* buffer, size_t size, uint64_t offset);
    int write(uint64_t handle, const char* data, size_t size, uint64_t offset);
    int release(uint64_t handle);
    int truncate(const std::string& path, uint64_t size);
    // Through a handle open for writing, whatever the file's read-only bit.
    int truncate(uint64_t handle, uint64_t size);
    int unlink(const std::string& path);
    int mkdir(const std::string& path);
    int rmdir(const std::string& path);
    int rename(const std::string& from, const std::string& to, unsigned int flags);
    int statfs(const std::string& path, struct statvfs* out);
    // The value of an extended attribute (its length), or a negative errno.
    int getxattr(const std::string& path, const std::string& name, std::string* value);
    std::vector<std::string> listxattr(const std::string& path);
    // Closes the phone's open file (the mount is ending).
    void shutdown();

    std::string callCounts();

private:
    struct OpenFile {
        std::string path;
        uint32_t size = 0;
        uint16_t attributes = 0;
        int handles = 0;
        bool removed = false;         // unlinked while open
        uint64_t knownInEpoch = 0;    // size and attributes as of this link epoch
        std::vector<uint8_t> ahead;   // read ahead of the last read
        uint32_t aheadOffset = 0;
        uint32_t readEnd = 0;         // where the last read ended: the next sequential one starts there
        uint32_t aheadSize = 0;       // how much a sequential miss fetches (grows while reads stay sequential)
    };
    struct Handle {
        std::shared_ptr<OpenFile> file;
        bool writable = false;
    };

    // --- turns at the phone (phone_channel.cpp) ---
    // Every operation below the volumes holds a turn for its whole length. A
    // long copy lets waiting operations go between its blocks (yieldTurn), so
    // that a listing or a small read elsewhere does not wait for all of it.
    class Turn {
    public:
        explicit Turn(MountedPhone& phone);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        MountedPhone& phone_;
    };
    void yieldTurn();

    // --- the link and the phone's one open file (phone_channel.cpp) ---
    int checkLink();
    void resetAfterLinkChange();
    int phoneFailure();
    int openOnPhone(const std::string& path, uint16_t attributes);
    int closeOnPhone();
    void closeUncountedOnPhone();
    int checkRoom(const std::string& path, uint64_t growth);
    int seekOnPhone(uint32_t position);
    int readOnPhone(uint8_t* buffer, uint32_t count);
    int writeOnPhone(const uint8_t* data, uint32_t count, const std::string& path);
    int writeZerosOnPhone(uint32_t count, const std::string& path);
    int deleteOnPhone(const std::string& path);
    std::optional<uint32_t> freeSpace(const std::string& volume);
    int search(const std::string& pattern, std::vector<RemoteEntry>* found);
    void count(PhoneCall call) { ++calls_[static_cast<size_t>(call)]; }

    // --- folders and entries (mounted_tree.cpp) ---
    bool isVolume(const std::string& path) const;
    std::string volumeOf(const std::string& path) const;
    int checkNewName(const std::string& path);
    int ensureListed(const std::string& folder);
    double now() const;
    int lookup(const std::string& path, PhoneNode* node);
    void fillStat(const PhoneNode& node, struct stat* out) const;
    int makeFolder(const std::string& path, uint16_t attributes);
    int renameFile(const std::string& from, const PhoneNode& node, const std::string& to);
    int copyOnPhone(const std::string& from, const std::string& to, const PhoneNode& node);
    // A file a rename replaces, kept until the file taking its name has verified.
    struct ReplacedFile {
        PhoneNode node;
        std::vector<uint8_t> bytes;
    };
    int yieldBetweenBlocks();
    int readBlockOnPhone(const std::string& path, uint16_t attributes, uint32_t offset, uint8_t* buffer,
                         uint32_t size);
    int readWholeOnPhone(const std::string& path, const PhoneNode& node, std::vector<uint8_t>* bytes);
    int fileSizeOnPhone(const std::string& path, std::optional<uint32_t>* size);
    bool putBack(const std::string& path, const ReplacedFile& file);
    void keepForPutBack(const std::string& path, ReplacedFile file);
    void loadKeptFiles();

    // --- open files (mounted_files.cpp) ---
    int openEntry(const std::string& path, const PhoneNode& node, int flags, uint64_t* handle);
    std::shared_ptr<OpenFile> openFileFor(const std::string& path, const PhoneNode& node);
    int refresh(OpenFile& file);
    int resize(OpenFile& file, uint32_t size);
    void noteSize(OpenFile& file, uint32_t size);
    uint64_t addHandle(std::shared_ptr<OpenFile> file, bool writable);

    int resizeFile(OpenFile& file, uint64_t size);
    std::string pendingFiles();

    const CorvaneLibrary& library_;
    const MountSettings settings_;
    const std::vector<std::string> volumes_;
    const time_t mountTime_;
    const uid_t owner_;
    const gid_t group_;

    std::mutex mutex_;  // held by the turn: every operation below the volumes, and the phone
    std::atomic<uint64_t> waiting_{0};  // operations waiting for a turn
    std::atomic<uint64_t> turnsTaken_{0};
    std::atomic<bool> connected_{true};
    std::atomic<uint64_t> epoch_{0};  // moves on with every connect and disconnect
    uint64_t seenEpoch_ = 0;          // the epoch the state below belongs to

    DirectoryCache cache_;
    bool libraryFileOpen_ = false;             // the library counts a file open
    std::optional<std::string> phoneFilePath_; // ... and it is this one
    std::optional<uint32_t> phonePosition_;    // its position, when known
    std::map<std::string, std::shared_ptr<OpenFile>> openFiles_;
    std::map<uint64_t, Handle> handles_;
    uint64_t nextHandle_ = 1;
    std::set<std::string> leftToRemove_;  // partial copies to delete once the phone is back
    std::map<std::string, ReplacedFile> toPutBack_;  // files a failed rename replaced, for the phone's return
    PutBackStore store_;                             // ... also kept on the local disk until put back
    std::map<std::string, uint64_t> knownFree_;      // by volume: free bytes as last asked, less writes since
    std::atomic<uint64_t> calls_[static_cast<size_t>(PhoneCall::Count)] = {};
    std::atomic<uint64_t> listingMicros_{0};  // spent in the library's searches and listings
};
