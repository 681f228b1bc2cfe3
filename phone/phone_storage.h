// What the virtual phone stores: the volumes of its file system with their
// directories and files, and its seems.
//
// A storage lives in memory, or in a folder on disk so that it survives from
// one run to the next. In a folder, each volume is a sub-folder named by the
// volume's letter ("/a/mobile/audio/ring.mp3" is a/mobile/audio/ring.mp3),
// each seem record is a file seems/SSSS_RRRR.seem (seem and record numbers in
// four hexadecimal digits), and the attributes of files and directories are
// kept in the text file "attributes" (one line each: four hexadecimal digits,
// a space, the full path). What is in the folder when the storage is made is
// loaded; every change is written through at once.
//
// Paths are full paths that begin with a volume's name ("/a/"), with parts
// separated by '/' that are neither empty, "." nor "..", and at most
// kMaxPathLength bytes. Making a file or directory makes the directories on
// its way. All methods may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct PhoneVolume {
    std::string name;  // "/a/"
    uint32_t sizeBytes = 0;
};

struct StorageEntry {
    std::string path;
    bool directory = false;
    uint16_t attributes = 0;  // a directory's include kDirectoryAttribute
    uint32_t size = 0;        // bytes; 0 for a directory
};

class PhoneStorage {
public:
    static constexpr uint16_t kDirectoryAttribute = 0x0010;
    // The longest path: a listing entry's 260-byte name field holds it and a 0.
    static constexpr size_t kMaxPathLength = 259;

    // "/a/" (phone memory, 16 MiB) and "/c/" (memory card, 256 MiB).
    static std::vector<PhoneVolume> DefaultVolumes();

    // In memory, empty.
    explicit PhoneStorage(std::vector<PhoneVolume> volumes = DefaultVolumes());
    // In `folder` (made when absent), with what it holds already. A folder
    // with a FolderFault is not loaded: check it first.
    explicit PhoneStorage(const std::filesystem::path& folder,
                          std::vector<PhoneVolume> volumes = DefaultVolumes());

    // Why the phone cannot serve `folder` safely, naming the entry: a link
    // (it would be written through to a file outside the folder), a FIFO, a
    // device or a socket (reading one hangs or never ends), a file larger than
    // its volume (a sparse file of gigabytes), or an attributes file or seem
    // record longer than it can be. None when it can (or is absent).
    static std::optional<std::string> FolderFault(const std::filesystem::path& folder,
                                                  const std::vector<PhoneVolume>& volumes = DefaultVolumes());
    PhoneStorage(const PhoneStorage&) = delete;
    PhoneStorage& operator=(const PhoneStorage&) = delete;

    const std::vector<PhoneVolume>& volumes() const { return volumes_; }
    // Empty for a storage in memory.
    const std::filesystem::path& folder() const { return folder_; }
    // The free bytes of a volume named "/a/" or "/a" (0 when its folder holds
    // more than its size); none for an unknown one.
    std::optional<uint32_t> freeSpace(const std::string& volume);

    // --- files and directories ---
    bool isFile(const std::string& path);
    bool isDirectory(const std::string& path);
    // Files and directories of every volume, in the order of their paths.
    std::vector<StorageEntry> entries();

    // Makes an empty file with these attributes when absent; true when the
    // path is a file afterwards (an existing file keeps content and attributes).
    bool createFile(const std::string& path, uint16_t attributes = 0);
    // Makes or replaces a file with this content; false (nothing changed) when
    // its volume has no room for it.
    bool putFile(const std::string& path, const std::vector<uint8_t>& content, uint16_t attributes = 0);
    std::optional<std::vector<uint8_t>> fileContent(const std::string& path);
    std::optional<uint32_t> fileSize(const std::string& path);
    // Up to `count` bytes from `position` (fewer at the end).
    std::vector<uint8_t> readFile(const std::string& path, uint32_t position, uint32_t count);
    // Writes at `position`, growing the file; false (nothing written) when the
    // file is absent, the position lies past its end, or the volume is full.
    bool writeFile(const std::string& path, uint32_t position, const uint8_t* data, size_t length);
    bool removeFile(const std::string& path);
    // Makes a directory (and those on its way); false when the path exists.
    bool makeDirectory(const std::string& path, uint16_t attributes = 0);
    // Removes an empty directory.
    bool removeDirectory(const std::string& path);

    // --- seems ---
    std::optional<std::vector<uint8_t>> seem(uint16_t seem, uint16_t record);
    // Stores `data` at `offset` of the record, growing it (with zeros) as needed.
    bool writeSeem(uint16_t seem, uint16_t record, uint16_t offset, const std::vector<uint8_t>& data);
    // Replaces the whole record.
    bool putSeem(uint16_t seem, uint16_t record, const std::vector<uint8_t>& data);

private:
    struct Node {
        bool directory = false;
        uint16_t attributes = 0;
        std::vector<uint8_t> data;
    };
    using SeemKey = std::pair<uint16_t, uint16_t>;

    // The volume a valid path lies in, or none.
    std::optional<size_t> volumeOf(const std::string& path) const;
    std::optional<std::string> normalise(const std::string& path) const;
    bool makeParents(const std::string& path);
    uint64_t usedBytes(size_t volume) const;
    bool hasRoom(const std::string& path, uint64_t newSize) const;
    bool storeFile(const std::string& path, std::vector<uint8_t> content, uint16_t attributes);

    // The folder's side (nothing when in memory).
    bool onDisk() const { return !folder_.empty(); }
    std::filesystem::path diskPath(const std::string& path) const;
    std::filesystem::path seemPath(SeemKey key) const;
    // Whether a disk path has no link from the folder down to it (one made
    // while the phone runs is not written through either).
    bool noLinkOnTheWay(const std::filesystem::path& at) const;
    bool diskWriteWhole(const std::filesystem::path& at, const std::vector<uint8_t>& content);
    bool diskWriteAt(const std::filesystem::path& at, uint32_t position, const uint8_t* data, size_t length);
    void saveAttributes();
    void load();

    std::mutex mutex_;
    std::vector<PhoneVolume> volumes_;
    std::filesystem::path folder_;
    std::map<std::string, Node> nodes_;
    std::map<SeemKey, std::vector<uint8_t>> seems_;
};
