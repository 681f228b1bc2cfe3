// What a copy from the phone that stopped part of the way kept, so that a
// later copy of the same file can go on from there (get --resume) instead of
// reading again what came already. Beside the target, two hidden files:
// ".corvane-partial-ID" holds the bytes, ".corvane-resume-ID" says what they
// are: the phone path, the file's size then, their count and SHA-256 (ID: a
// hash of the target's name). Kept bytes are used only when all of that still
// holds: the same phone file of the same size, and bytes that hash as noted
// (a partial file cut, grown or changed since is no start), and the phone's
// file still holding the kept bytes' last KiB where they end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct PartialCopy {
    std::filesystem::path bytes;
    std::filesystem::path note;
};

// The partial copy's files of the target `local`.
PartialCopy Partial_For(const std::filesystem::path& local);
// The phone's file holds `tail` (the kept bytes' last ones) at `offset`: the
// phone lists no times, so a file replaced by another of the same size is
// told by its bytes where the kept ones end.
using PartialTailCheck = std::function<bool(uint32_t offset, const std::vector<uint8_t>& tail)>;

// The kept bytes, handed to `take` in order, when they can be used for a copy
// of `remote` (`size` bytes) and `stillThere` finds their tail on the phone;
// their count, 0 when there are none to use. Ctrl-C stops the reading
// (ToolError, Interrupted) and leaves the kept bytes and their note as they were.
uint32_t Partial_Take(const PartialCopy& partial, const std::string& remote, uint32_t size,
                      const PartialTailCheck& stillThere, const std::function<void(const uint8_t*, size_t)>& take);
// Notes what the partial copy's bytes are.
void Partial_Note(const PartialCopy& partial, const std::string& remote, uint32_t size, uint32_t count,
                  const std::string& sha256);
// The copy is whole: both files go.
void Partial_Drop(const PartialCopy& partial);
