// The virtual phone's file system command (0x004A): the device side of each
// sub-command, over a PhoneStorage.
//
// Replies: a status of 00 00 (two bytes) for success and the single byte 01
// for failure, except where a sub-command answers data (FS_READ: the bytes
// read, none at the end or with no file open; FS_SEARCH: the count;
// FS_SEARCH_RESULTS: a batch; FS_VOLUMES: the names; FS_FREE_SPACE: the
// number). One file is open at a time; its position is kept here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_storage.h"
#include "phone/phone_reply.h"

constexpr uint16_t PHONE_CMD_FILESYSTEM = 0x004A;

class PhoneFileSystem {
public:
    // Entries handed out per FS_SEARCH_RESULTS reply.
    static constexpr uint32_t kDefaultListBatch = 8;
    static constexpr size_t kEntrySize = 268;
    static constexpr size_t kEntryNameSize = 260;

    explicit PhoneFileSystem(std::shared_ptr<PhoneStorage> storage);

    // Another storage; the open file and the last search are forgotten.
    void setStorage(std::shared_ptr<PhoneStorage> storage);
    const std::shared_ptr<PhoneStorage>& storage() const { return storage_; }
    void setListBatch(uint32_t entries);

    std::optional<std::string> openFile() const { return openPath_; }
    uint32_t position() const { return position_; }

    PhoneReply answer(const std::vector<uint8_t>& payload);

    // The next `count` writes (FS_WRITE, one library chunk each) store their
    // first data byte inverted and answer success, as a write spoiled on its
    // way into the phone's memory. Safe to call from any thread.
    void flipNextWrites(int count) { writeFlips_.store(count); }
    // What the phone's files have cost so far: the reads (FS_READ) answered
    // and the bytes they gave, the searches (FS_SEARCH: one listing pass
    // each), the writes (FS_WRITE).
    struct FileCounts {
        uint64_t reads = 0, bytesRead = 0, searches = 0, writes = 0;
    };
    FileCounts counts() const { return {reads_.load(), bytesRead_.load(), searches_.load(), writes_.load()}; }

private:
    using Payload = std::vector<uint8_t>;
    PhoneReply create(const Payload& p);
    PhoneReply read(const Payload& p);
    PhoneReply write(const Payload& p);
    PhoneReply seek(const Payload& p);
    PhoneReply close(const Payload& p);
    PhoneReply remove(const Payload& p);
    PhoneReply search(const Payload& p);
    PhoneReply searchResults(const Payload& p);
    PhoneReply listVolumes(const Payload& p);
    PhoneReply freeSpace(const Payload& p);
    PhoneReply makeDirectory(const Payload& p);
    PhoneReply removeDirectory(const Payload& p);

    struct SubCommand {
        uint32_t value;
        size_t minimumPayload;
        PhoneReply (PhoneFileSystem::*handler)(const Payload&);
    };
    static const SubCommand kSubCommands[];

    std::shared_ptr<PhoneStorage> storage_;
    std::optional<std::string> openPath_;
    uint32_t position_ = 0;
    std::vector<StorageEntry> found_;
    size_t listed_ = 0;
    uint32_t listBatch_ = kDefaultListBatch;
    std::atomic<int> writeFlips_{0};
    std::atomic<uint64_t> reads_{0}, bytesRead_{0}, searches_{0}, writes_{0};
};

// Whether `text` matches `pattern`, in which '*' stands for any run of
// characters ('/' included) and every other character for itself, letter
// case counting.
bool PhonePatternMatches(const std::string& pattern, const std::string& text);
