#include "transfers/partial_copy.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/sha256.h"
#include "exit_status.h"
#include "interrupt.h"
#include "local_disk.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* NOTE_HEAD = "corvane-resume 1";
// A note: its head, a phone path of at most a few hundred bytes, numbers, a hash.
constexpr size_t NOTE_MAX_BYTES = 4096;
constexpr size_t ID_DIGITS = 16;
constexpr size_t BLOCK = 64 * 1024;
constexpr size_t TAIL_BYTES = 1024;

struct Noted {
    std::string remote;
    uint32_t size = 0;
    uint32_t count = 0;
    std::string sha256;
};

// The note's text: the phone path's length and bytes (any byte may be in a
// name), the sizes, the hash.
std::string NoteText(const Noted& noted) {
    return fmt::format("{}\n{}\n{}\n{} {}\n{}\n", NOTE_HEAD, noted.remote.size(), noted.remote, noted.size, noted.count,
                       noted.sha256);
}

std::optional<Noted> ReadNote(const fs::path& note) {
    std::string why;  // a note that cannot be read is no start
    const auto bytes = Local_ReadWhole(note.parent_path(), note, NOTE_MAX_BYTES, why);
    if (!bytes) return std::nullopt;
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string head;
    size_t length = 0;
    if (!std::getline(in, head) || head != NOTE_HEAD || !(in >> length) || in.get() != '\n' || length > NOTE_MAX_BYTES)
        return std::nullopt;
    Noted noted;
    noted.remote.resize(length);
    if (!in.read(noted.remote.data(), static_cast<std::streamsize>(length)) ||
        !(in >> noted.size >> noted.count >> noted.sha256))
        return std::nullopt;
    return noted;
}

// Reads the file `path` (no link) in blocks, handing each to `take`: true when
// it holds exactly `count` bytes.
bool ReadKept(const fs::path& path, uint32_t count, const std::function<void(const uint8_t*, size_t)>& take) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(LocalDisk_OpenRegular(path.string(), false), std::fclose);
    if (!file) return false;
    std::vector<uint8_t> block(BLOCK);
    for (uint32_t done = 0; done < count;) {
        const size_t want = std::min<size_t>(BLOCK, count - done);
        if (std::fread(block.data(), 1, want, file.get()) != want) return false;
        if (Interrupt_Requested())
            throw ToolError(ExitStatus::Interrupted,
                            fmt::format("get: interrupted while the kept bytes in {} were read; they stay kept",
                                        path.string()));
        take(block.data(), want);
        done += static_cast<uint32_t>(want);
    }
    return std::fgetc(file.get()) == EOF;
}

}  // namespace

PartialCopy Partial_For(const fs::path& local) {
    const std::string id = Sha256_Hex(local.filename().string().data(), local.filename().string().size()).substr(0, ID_DIGITS);
    const fs::path folder = local.parent_path().empty() ? fs::path(".") : local.parent_path();
    return {folder / (".corvane-partial-" + id), folder / (".corvane-resume-" + id)};
}

uint32_t Partial_Take(const PartialCopy& partial, const std::string& remote, uint32_t size,
                      const PartialTailCheck& stillThere, const std::function<void(const uint8_t*, size_t)>& take) {
    const auto noted = ReadNote(partial.note);
    if (!noted || noted->remote != remote || noted->size != size || noted->count == 0 || noted->count >= size)
        return 0;
    // Checked whole before a byte is handed on (a partial file changed since
    // gives nothing), then read again to hand on: one pass each, never the
    // whole in memory.
    Sha256 check;
    std::vector<uint8_t> tail;
    const auto keepTail = [&](const uint8_t* data, size_t n) {
        check.add(data, n);
        tail.insert(tail.end(), data, data + n);
        if (tail.size() > TAIL_BYTES) tail.erase(tail.begin(), tail.end() - TAIL_BYTES);
    };
    if (!ReadKept(partial.bytes, noted->count, keepTail) || check.hex() != noted->sha256) return 0;
    if (!stillThere(noted->count - static_cast<uint32_t>(tail.size()), tail)) return 0;
    if (!ReadKept(partial.bytes, noted->count, take))
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("get: {}: the kept bytes changed while they were read", partial.bytes.string()));
    return noted->count;
}

void Partial_Note(const PartialCopy& partial, const std::string& remote, uint32_t size, uint32_t count,
                  const std::string& sha256) {
    const std::string text = NoteText({remote, size, count, sha256});
    Local_WriteWhole(partial.note, text.data(), text.size(), "get");
}

void Partial_Drop(const PartialCopy& partial) {
    std::error_code error;
    fs::remove(partial.note, error);
    fs::remove(partial.bytes, error);
}
