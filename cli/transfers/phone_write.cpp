/*
 * Writes one phone file with a way back at every step. PhoneWrite_Whole looks the target up and
 * has Repair_Prepare keep the old bytes or note that there were none. It then deletes the old
 * file, and WriteNew streams the source in 1 KiB chunks while hashing them and checks the listed
 * length; Verify can compare a read-back hash. Any ToolError on the way runs Repair_Carry and is
 * rethrown saying what became of the old file, while success drops the repair note.
 * PhoneWrite_Cause and PhoneWrite_PhoneGone turn library status calls into the causes used in
 * messages.
 */
#include "transfers/phone_write.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "backup/phone_files.h"
#include "backup/sha256.h"
#include "exit_status.h"
#include "interrupt.h"
#include "open_phone_file.h"
#include "remote_files.h"
#include "transfers/pending_repairs.h"

namespace {

constexpr uint32_t CHUNK = 1024;  // the library's transfer chunk
constexpr size_t VOLUME_NAME = 3;  // "/a/": what File_GetFreeSpace takes
constexpr const char* GONE = "the phone went away";
// The failure return the volume-info and free-space calls are checked against.
constexpr int32_t FAILED = -1;
constexpr size_t VOLUME_INFO_BYTES = 512;  // what File_VolInfo fills

[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

// The copy itself, on a file that is known not to be there; the SHA-256 of
// what was written.
std::string WriteNew(const CorvaneLibrary& library, const std::string& remote, uint16_t attributes, uint32_t total,
                     const PhoneWriteSource& source, const PhoneWriteProgress& progress, const std::string& operation) {
    // The hash covers the bytes as handed to File_Write, so it is what the phone should hold.
    Sha256 sent;
    OpenPhoneFile file(library, remote, attributes);
    if (!file.isOpen())
        Fail(fmt::format("{}: {}: cannot create it ({})", operation, remote, PhoneWrite_Cause(library, remote, total)));
    std::vector<uint8_t> chunk(CHUNK);
    // Example: a total of 2500 goes out as chunks of 1024, 1024 and 452; a total of 0 writes
    // nothing but still creates, closes and checks the file.
    for (uint32_t done = 0; done < total;) {
        // Checked before each chunk, so Ctrl-C stops between writes; the Interrupted status
        // survives the repair in PhoneWrite_Whole.
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, fmt::format("{}: {}: interrupted", operation, remote));
        const uint32_t length = std::min(CHUNK, total - done);
        source(chunk.data(), length);
        sent.add(chunk.data(), length);
        // The cause is asked with the bytes still unwritten, so a phone without room for them
        // reads as full.
        if (library.File_Write(chunk.data(), length) != 0)
            Fail(fmt::format("{}: {}: writing failed at byte {} ({})", operation, remote, done,
                             PhoneWrite_Cause(library, remote, total - done)));
        done += length;
        // Progress is told the running total, not the chunk's size.
        progress(done);
    }
    if (!file.close())
        Fail(fmt::format("{}: {}: closing failed ({})", operation, remote, PhoneWrite_Cause(library, remote, 0)));
    // The copy is whole only if the phone lists it at its full length.
    const auto written = Remote_Find(library, remote, operation);
    // A missing entry is reported as 0 bytes held.
    if (!written || written->size != total)
        Fail(fmt::format("{}: {}: the phone holds {} bytes of {} after the write ({})", operation, remote,
                         written ? written->size : 0, total, PhoneWrite_Cause(library, remote, 0)));
    return sent.hex();
}

// The copy read back whole from the phone matches what was sent.
void Verify(const CorvaneLibrary& library, const std::string& remote, uint32_t total, const std::string& sent,
            const std::string& operation) {
    // An empty result means the read failed, which is told apart from a read that differs.
    const auto read = PhoneFile_Hash(library, remote, total);
    if (!read)
        Fail(fmt::format("{}: {}: reading the copy back failed ({})", operation, remote, PhoneWrite_Cause(library, remote, 0)));
    if (*read != sent) Fail(fmt::format("{}: {}: the copy read back differs from the bytes sent", operation, remote));
}

}  // namespace

bool PhoneWrite_PhoneGone(const CorvaneLibrary& library) {
    std::vector<char> volume(VOLUME_INFO_BYTES);
    // A status other than 1 means the library has lost the phone; a failing volume-info request
    // means it no longer answers.
    return library.P2K_GetStatus() != 1 || library.File_VolInfo(volume.data()) == FAILED;
}

std::string PhoneWrite_Cause(const CorvaneLibrary& library, const std::string& remote, uint64_t needed) {
    if (library.P2K_GetStatus() != 1) return GONE;
    // Asked of the volume at the head of the path: "/a/" for "/a/music/x.mp3".
    const int32_t free = library.File_GetFreeSpace(remote.substr(0, VOLUME_NAME).c_str());
    if (free == FAILED) return GONE;
    // The phone's number is unsigned: 2 GiB or more free reads negative.
    if (needed > 0 && static_cast<uint32_t>(free) < needed) return "phone full";
    return "the phone refused it";
}

std::string PhoneWrite_Whole(const CorvaneLibrary& library, const std::string& remote, uint16_t attributes, uint32_t total,
                             const PhoneWriteSource& source, const PhoneWriteProgress& progress,
                             const std::string& operation, bool verify) {
    // Looked up now, as the write starts.
    const std::optional<RemoteEntry> old = Remote_Find(library, remote, operation);
    if (old && old->isDirectory())
        Fail(fmt::format("{}: {}: refused: a folder of that name is on the phone", operation, remote));
    // Runs before the phone is touched; a replaced file's repair keeps the old file's attributes
    // for the write-back, and a new file's repair keeps the given ones.
    const PendingRepair repair = Repair_Prepare(library, remote, old ? std::optional(old->size) : std::nullopt,
                                                old ? old->attributes : attributes, operation);
    std::string sent;
    try {
        // Inside the try, so a failed delete still goes through Repair_Carry.
        if (old && library.File_Delete(remote.c_str()) != 0)
            Fail(fmt::format("{}: {}: cannot delete the file it replaces ({})", operation, remote,
                             PhoneWrite_Cause(library, remote, 0)));
        sent = WriteNew(library, remote, attributes, total, source, progress, operation);
        if (verify) Verify(library, remote, total, sent, operation);
    } catch (const ToolError& error) {
        // The phone's file is closed by now, because WriteNew's OpenPhoneFile went out of scope
        // during unwinding.
        const bool repaired = Repair_Carry(library, repair);
        const std::string outcome =
            repaired ? (old ? "the old file is back as it was" : "nothing is left of it on the phone")
                     : fmt::format("{} goes back as it was the next time corvane finds the phone (noted in {})",
                                   old ? "the old file" : "it", repair.note.string());
        // Keeps the original status, so Interrupted and PhoneFailed reach the caller unchanged.
        throw ToolError(error.status, fmt::format("{}; {}", error.what(), outcome));
    }
    // The kept old bytes are let go only after the write and any verification succeeded.
    Repair_Drop(repair);
    return sent;
}
