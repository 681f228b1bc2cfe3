/*
 * Answers the phone's file system command. answer reads the big-endian sub-command word at the
 * payload's start, finds its row in kSubCommands, checks the row's minimum payload length and
 * calls the row's member handler. The handlers share one open file (openPath_ and position_),
 * which create opens, read, write and seek use and close ends, and one search result (found_ and
 * listed_), which search fills and searchResults hands out in batches of listBatch_. The counters
 * and writeFlips_ are atomics, read and set from outside the handlers.
 */
#include "phone/phone_file_system.h"

#include <algorithm>

namespace {

// The device side's own copy of the protocol's numbers: the phone model never
// includes the library's headers, so a wrong number on either side shows up in
// the round-trip tests instead of agreeing with itself.
constexpr uint32_t FS_CREATE = 0x00;
constexpr uint32_t FS_READ = 0x01;
constexpr uint32_t FS_WRITE = 0x02;
constexpr uint32_t FS_SEEK = 0x03;
constexpr uint32_t FS_CLOSE = 0x04;
constexpr uint32_t FS_DELETE = 0x05;
constexpr uint32_t FS_SEARCH = 0x07;
constexpr uint32_t FS_SEARCH_RESULTS = 0x08;
constexpr uint32_t FS_VOLUMES = 0x0A;
constexpr uint32_t FS_FREE_SPACE = 0x0B;
constexpr uint32_t FS_MKDIR = 0x0E;
constexpr uint32_t FS_RMDIR = 0x0F;

// Payload layout: a 4-byte sub-command word, then for most sub-commands a 4-byte parameter word,
// so names and data start at WORD_HEAD_SIZE; seek adds one mode byte after the word.
constexpr size_t SUBCOMMAND_SIZE = 4;
constexpr size_t WORD_HEAD_SIZE = 8;
constexpr size_t SEEK_PAYLOAD_SIZE = 9;
// FS_FREE_SPACE's volume name begins two bytes past the sub-command word.
constexpr size_t FREE_SPACE_NAME_OFFSET = 6;
// The most data one reply carries (the driver's output less its prefix and
// the reply head).
constexpr uint32_t MAX_READ_REPLY = 4083;
constexpr uint16_t MAX_FOUND = 0xFFFE;  // FF FF is no count
// The two bytes between a search's prefix and its pattern.
constexpr uint8_t PATTERN_MARK[2] = {0xFF, 0xFE};

enum SeekMode : uint8_t { SEEK_FROM_START = 0, SEEK_FROM_POSITION = 1, SEEK_FROM_END = 2 };

// The caller must have checked that four bytes are there.
uint32_t Big32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// Only the low 16 bits of v are written, high byte first.
void AppendBig16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void AppendBig32(std::vector<uint8_t>& out, uint32_t v) {
    AppendBig16(out, v >> 16);
    AppendBig16(out, v);
}

// Both outcomes travel in the data class: success as 00 00, failure as the single status byte 01.
PhoneReply Ok() { return PhoneReply::Data({0x00, 0x00}); }
PhoneReply Failed() { return PhoneReply::Status(0x01); }
PhoneReply Judge(bool done) { return done ? Ok() : Failed(); }

std::string NameFrom(const std::vector<uint8_t>& payload, size_t offset) {
    // Every byte from offset to the payload's end, with no terminator removed.
    return std::string(payload.begin() + static_cast<std::ptrdiff_t>(offset), payload.end());
}

// UTF-16 big-endian units from `offset` up to a unit 00 00 (or the end), each
// narrowed to its low byte; `end` is left after the ending unit.
std::string NarrowUnits(const std::vector<uint8_t>& payload, size_t offset, size_t* end = nullptr) {
    std::string out;
    size_t at = offset;
    // An odd last byte is ignored; without a 00 00 unit, end stops at the last even position, e.g.
    // offset 6 in a 9-byte payload leaves end at 8.
    for (; at + 1 < payload.size(); at += 2) {
        if (payload[at] == 0 && payload[at + 1] == 0) {
            at += 2;
            break;
        }
        out.push_back(static_cast<char>(payload[at + 1]));
    }
    if (end) *end = at;
    return out;
}

// Takes one from a count of faults to come; false when none is left.
bool TakeOne(std::atomic<int>& count) {
    int left = count.load();
    // Retries with the freshly read count until it takes one or sees none left, so two threads
    // never both take the last.
    while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

}  // namespace

// Backtracks to the last '*' on a mismatch: the star swallows one more text character and matching
// resumes after it. E.g. "a*c" against "abbc": 'c' fails on each 'b' until the star has taken
// both, then matches.
bool PhonePatternMatches(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Each minimum covers what its handler reads: create needs both words and one name byte, seek both
// words and the mode byte; a shorter payload fails with 01 before the handler runs.
const PhoneFileSystem::SubCommand PhoneFileSystem::kSubCommands[] = {
    {FS_CREATE, WORD_HEAD_SIZE + 1, &PhoneFileSystem::create},
    {FS_READ, WORD_HEAD_SIZE, &PhoneFileSystem::read},
    {FS_WRITE, WORD_HEAD_SIZE, &PhoneFileSystem::write},
    {FS_SEEK, SEEK_PAYLOAD_SIZE, &PhoneFileSystem::seek},
    {FS_CLOSE, SUBCOMMAND_SIZE, &PhoneFileSystem::close},
    {FS_DELETE, SUBCOMMAND_SIZE + 1, &PhoneFileSystem::remove},
    {FS_SEARCH, SUBCOMMAND_SIZE, &PhoneFileSystem::search},
    {FS_SEARCH_RESULTS, SUBCOMMAND_SIZE, &PhoneFileSystem::searchResults},
    {FS_VOLUMES, SUBCOMMAND_SIZE, &PhoneFileSystem::listVolumes},
    {FS_FREE_SPACE, FREE_SPACE_NAME_OFFSET, &PhoneFileSystem::freeSpace},
    {FS_MKDIR, WORD_HEAD_SIZE + 1, &PhoneFileSystem::makeDirectory},
    {FS_RMDIR, WORD_HEAD_SIZE + 1, &PhoneFileSystem::removeDirectory},
};

PhoneFileSystem::PhoneFileSystem(std::shared_ptr<PhoneStorage> storage) : storage_(std::move(storage)) {}

void PhoneFileSystem::setStorage(std::shared_ptr<PhoneStorage> storage) {
    storage_ = std::move(storage);
    // Reset together so no handler acts on a path or search from the previous storage.
    openPath_.reset();
    position_ = 0;
    found_.clear();
    listed_ = 0;
}

// A batch of 0 would hand out nothing; it is raised to 1.
void PhoneFileSystem::setListBatch(uint32_t entries) { listBatch_ = std::max<uint32_t>(entries, 1); }

PhoneReply PhoneFileSystem::answer(const Payload& payload) {
    // Too short for a sub-command word, or a word with no row, is a bad parameter; a known word
    // with too short a payload is answered with failure instead.
    if (payload.size() < SUBCOMMAND_SIZE) return PhoneReply::BadParameter();
    const uint32_t value = Big32(payload.data());
    for (const SubCommand& sub : kSubCommands) {
        if (sub.value != value) continue;
        if (payload.size() < sub.minimumPayload) return Failed();
        return (this->*sub.handler)(payload);
    }
    return PhoneReply::BadParameter();
}

// Opens the named file, made empty when absent; the parameter word is a new
// file's attributes.
PhoneReply PhoneFileSystem::create(const Payload& p) {
    // While a file is open, create fails and leaves that file open as it was.
    if (openPath_) return Failed();
    const std::string path = NameFrom(p, WORD_HEAD_SIZE);
    // Only the parameter word's low 16 bits become the new file's attributes.
    if (!storage_->createFile(path, static_cast<uint16_t>(Big32(p.data() + SUBCOMMAND_SIZE)))) return Failed();
    openPath_ = path;
    position_ = 0;
    return Ok();
}

PhoneReply PhoneFileSystem::read(const Payload& p) {
    // No open file answers empty data, not failure, just like reading at the end.
    if (!openPath_) return PhoneReply::Data({});
    // A request above 4083 bytes is cut to 4083; the caller gets fewer bytes and reads again.
    const uint32_t wanted = std::min(Big32(p.data() + SUBCOMMAND_SIZE), MAX_READ_REPLY);
    std::vector<uint8_t> bytes = storage_->readFile(*openPath_, position_, wanted);
    // Moves by what storage gave, so a short read at the end leaves the position at the end.
    position_ += static_cast<uint32_t>(bytes.size());
    ++reads_;
    bytesRead_ += bytes.size();
    return PhoneReply::Data(std::move(bytes));
}

PhoneReply PhoneFileSystem::write(const Payload& p) {
    if (!openPath_) return Failed();
    const uint32_t count = Big32(p.data() + SUBCOMMAND_SIZE);
    // The count must equal the data that follows exactly: 8 + 100 bytes of payload needs count
    // 100.
    if (count != p.size() - WORD_HEAD_SIZE) return Failed();
    // Counted even when storage then refuses the write.
    ++writes_;
    std::vector<uint8_t> data(p.begin() + WORD_HEAD_SIZE, p.end());
    // Only a write with data takes a flip; the copy is changed, not the payload, and success is
    // still answered when storage takes it.
    if (!data.empty() && TakeOne(writeFlips_)) data[0] ^= 0xFF;
    if (!storage_->writeFile(*openPath_, position_, data.data(), count)) return Failed();
    position_ += count;
    return Ok();
}

PhoneReply PhoneFileSystem::seek(const Payload& p) {
    if (!openPath_) return Failed();
    const uint32_t word = Big32(p.data() + SUBCOMMAND_SIZE);
    // A file storage gives no size for counts as size 0, so only a target of 0 passes.
    const int64_t size = storage_->fileSize(*openPath_).value_or(0);
    int64_t target = 0;
    switch (p[WORD_HEAD_SIZE]) {
        case SEEK_FROM_START: target = word; break;
        // Relative offsets read the word as signed: FF FF FF FE from position 10 gives 8.
        case SEEK_FROM_POSITION: target = position_ + static_cast<int64_t>(static_cast<int32_t>(word)); break;
        case SEEK_FROM_END: target = size + static_cast<int64_t>(static_cast<int32_t>(word)); break;
        default: return Failed();
    }
    // The end itself is allowed, past it is not: size 100 accepts 100 but refuses 101.
    if (target < 0 || target > size) return Failed();
    position_ = static_cast<uint32_t>(target);
    return Ok();
}

PhoneReply PhoneFileSystem::close(const Payload&) {
    if (!openPath_) return Failed();
    openPath_.reset();
    position_ = 0;
    return Ok();
}

PhoneReply PhoneFileSystem::remove(const Payload& p) {
    const std::string path = NameFrom(p, SUBCOMMAND_SIZE);
    // Only the open file is protected; any other path, existing or not, is left to storage.
    if (openPath_ && *openPath_ == path) return Failed();
    return Judge(storage_->removeFile(path));
}

// Without a pattern every entry; with one, the entries whose path begins with
// the part before the mark and whose rest matches the part after it.
PhoneReply PhoneFileSystem::search(const Payload& p) {
    ++searches_;
    std::string prefix;
    std::string pattern = "*";
    // A new search drops the last one's results, even one that then selects nothing.
    found_.clear();
    listed_ = 0;
    if (p.size() > SUBCOMMAND_SIZE) {
        size_t at = SUBCOMMAND_SIZE;
        // The prefix is UTF-16 units up to FF FE, each kept as its low byte: 00 61 00 2F FF FE 00
        // 2A 00 00 gives prefix "a/" and pattern "*".
        while (at + 1 < p.size() && !(p[at] == PATTERN_MARK[0] && p[at + 1] == PATTERN_MARK[1])) {
            prefix.push_back(static_cast<char>(p[at + 1]));
            at += 2;
        }
        // A pattern without its mark selects nothing.
        if (at + 1 >= p.size()) return PhoneReply::Data({0x00, 0x00});
        pattern = NarrowUnits(p, at + 2);
    }
    for (const StorageEntry& entry : storage_->entries()) {
        // At most 0xFFFE entries are kept, so the count never reads FF FF.
        if (found_.size() == MAX_FOUND) break;
        if (entry.path.compare(0, prefix.size(), prefix) != 0) continue;
        // Matched against the path after the prefix only.
        if (PhonePatternMatches(pattern, entry.path.substr(prefix.size()))) found_.push_back(entry);
    }
    std::vector<uint8_t> reply;
    AppendBig16(reply, static_cast<uint32_t>(found_.size()));
    return PhoneReply::Data(std::move(reply));
}

// The next batch: the count, two zero bytes, then 268-byte entries (the path
// in the 260-byte name field, 0, the attributes, the size).
PhoneReply PhoneFileSystem::searchResults(const Payload&) {
    // listed_ never passes found_.size(); once all are handed out each reply has count 0 and no
    // entries.
    const size_t count = std::min<size_t>(listBatch_, found_.size() - listed_);
    std::vector<uint8_t> reply;
    AppendBig16(reply, static_cast<uint32_t>(count));
    AppendBig16(reply, 0);
    for (size_t i = 0; i < count; ++i) {
        const StorageEntry& entry = found_[listed_ + i];
        // Longer paths are cut at 260 bytes and shorter ones padded with zeros, so each entry is
        // 260 + 2 + 2 + 4 = 268 bytes.
        std::vector<uint8_t> name(kEntryNameSize, 0);
        std::copy_n(entry.path.begin(), std::min(entry.path.size(), kEntryNameSize), name.begin());
        reply.insert(reply.end(), name.begin(), name.end());
        AppendBig16(reply, 0);
        AppendBig16(reply, entry.attributes);
        AppendBig32(reply, entry.size);
    }
    listed_ += count;
    return PhoneReply::Data(std::move(reply));
}

PhoneReply PhoneFileSystem::listVolumes(const Payload&) {
    std::vector<uint8_t> reply;
    for (const PhoneVolume& volume : storage_->volumes()) {
        // Each name byte goes out as one big-endian unit and each name ends with 00 00; no volumes
        // gives empty data.
        for (char c : volume.name) AppendBig16(reply, static_cast<uint8_t>(c));
        AppendBig16(reply, 0);
    }
    return PhoneReply::Data(std::move(reply));
}

PhoneReply PhoneFileSystem::freeSpace(const Payload& p) {
    // The name is read as UTF-16 units up to 00 00; storage giving no number for it answers
    // failure.
    const auto free = storage_->freeSpace(NarrowUnits(p, FREE_SPACE_NAME_OFFSET));
    if (!free) return Failed();
    std::vector<uint8_t> reply;
    AppendBig32(reply, *free);
    return PhoneReply::Data(std::move(reply));
}

PhoneReply PhoneFileSystem::makeDirectory(const Payload& p) {
    // As in create, only the parameter word's low 16 bits become the attributes.
    const auto attributes = static_cast<uint16_t>(Big32(p.data() + SUBCOMMAND_SIZE));
    return Judge(storage_->makeDirectory(NameFrom(p, WORD_HEAD_SIZE), attributes));
}

PhoneReply PhoneFileSystem::removeDirectory(const Payload& p) {
    return Judge(storage_->removeDirectory(NameFrom(p, WORD_HEAD_SIZE)));
}
