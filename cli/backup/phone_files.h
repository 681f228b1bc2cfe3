// Whole files between the phone and a backup folder: fetched under a
// temporary name and hashed on the way, put back and read back to verify.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvane_library.h"

// Called with the bytes moved so far of the file in hand.
using PhoneFileProgress = std::function<void(uint64_t)>;

// Copies the phone's file (of `size` bytes) to `local`, renamed into place
// when complete; its SHA-256. Throws ToolError naming `operation` on a phone
// or local failure (nothing is left under `local`'s name then), and
// (Interrupted) on Ctrl-C.
std::string PhoneFile_Fetch(const CorvaneLibrary& library, const std::string& remote, uint32_t size,
                            uint16_t attributes, const std::filesystem::path& local, const std::string& operation,
                            const PhoneFileProgress& progress);
// The phone file's SHA-256, read whole; none when it cannot be read. Ctrl-C
// stops the reading (ToolError, Interrupted) and closes the phone's file.
std::optional<std::string> PhoneFile_Hash(const CorvaneLibrary& library, const std::string& remote, uint32_t size);
// Replaces the phone's file with `bytes` (a new file gets `attributes`) through
// PhoneWrite_Whole: a failure throws ToolError naming `operation` and its
// cause, and leaves the file as it was (at once, or when the phone is back).
void PhoneFile_Put(const CorvaneLibrary& library, const std::string& remote, uint16_t attributes,
                   const std::vector<uint8_t>& bytes, const std::string& operation);
