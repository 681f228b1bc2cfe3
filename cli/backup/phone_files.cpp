#include "backup/phone_files.h"

#include <algorithm>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/sha256.h"
#include "exit_status.h"
#include "interrupt.h"
#include "open_phone_file.h"
#include "transfers/phone_write.h"

namespace {

// Bytes asked of File_Read at a time: the library moves them in its own
// 1024-byte chunks; larger asks only cut the calls and progress updates.
constexpr uint32_t READ_STEP = 32 * 1024;

// Reads the open file whole, handing each step to `take`; false on a failed
// read. Ctrl-C (or a cancel) is looked at before each step: it throws
// ToolError (Interrupted) with `interrupted`, the phone's file left to its
// OpenPhoneFile to close.
bool ReadSteps(const CorvaneLibrary& library, uint32_t size, const std::function<void(const uint8_t*, uint32_t)>& take,
               const std::string& interrupted, uint32_t* failedAt = nullptr) {
    std::vector<uint8_t> buffer(READ_STEP);
    for (uint32_t done = 0; done < size;) {
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, interrupted);
        const uint32_t step = std::min(READ_STEP, size - done);
        if (library.File_Read(buffer.data(), step) != 0) {
            if (failedAt) *failedAt = done;
            return false;
        }
        take(buffer.data(), step);
        done += step;
    }
    return true;
}

}  // namespace

std::string PhoneFile_Fetch(const CorvaneLibrary& library, const std::string& remote, uint32_t size,
                            uint16_t attributes, const std::filesystem::path& local, const std::string& operation,
                            const PhoneFileProgress& progress) {
    LocalPartFile part(local, operation);
    OpenPhoneFile file(library, remote, attributes);
    if (!file.isOpen()) throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: File_Create failed on {}", operation, remote));
    Sha256 hash;
    uint64_t done = 0;
    uint32_t failedAt = 0;
    const bool read = ReadSteps(
        library, size,
        [&](const uint8_t* data, uint32_t count) {
            part.write(data, count);
            hash.add(data, count);
            done += count;
            progress(done);
        },
        fmt::format("{}: interrupted during {}", operation, remote), &failedAt);
    if (!read)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: File_Read failed on {} at byte {}", operation, remote, failedAt));
    if (!file.close()) throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: File_Close failed on {}", operation, remote));
    part.commit();
    return hash.hex();
}

std::optional<std::string> PhoneFile_Hash(const CorvaneLibrary& library, const std::string& remote, uint32_t size) {
    OpenPhoneFile file(library, remote, 0);
    if (!file.isOpen()) return std::nullopt;
    Sha256 hash;
    if (!ReadSteps(library, size, [&](const uint8_t* data, uint32_t count) { hash.add(data, count); },
                   fmt::format("{}: interrupted while it was read on the phone", remote)))
        return std::nullopt;
    if (!file.close()) return std::nullopt;
    return hash.hex();
}

void PhoneFile_Put(const CorvaneLibrary& library, const std::string& remote, uint16_t attributes,
                   const std::vector<uint8_t>& bytes, const std::string& operation) {
    size_t taken = 0;
    PhoneWrite_Whole(
        library, remote, attributes, static_cast<uint32_t>(bytes.size()),
        [&](uint8_t* data, uint32_t count) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), count, data);
            taken += count;
        },
        [](uint32_t) {}, operation);
}
