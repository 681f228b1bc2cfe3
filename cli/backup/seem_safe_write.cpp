/*
 * SeemSafeWrite_Run checks that the write fits in a record and reads the record's current bytes.
 * Expected then builds the bytes the record must hold afterwards, and a dry run only prints the
 * difference between the two. Otherwise the previous bytes are saved first, as a one-record seem
 * backup in a new session folder (unless saveBackup is off), then written, read back and compared.
 * A failure after the write goes through PutBack, which writes the previous bytes at offset 0,
 * reads them back and says in its ToolError whether the record came back. The savedIn text is
 * built once and ends every later message, so the user always learns where the previous bytes are.
 */
#include "backup/seem_safe_write.h"

#include <cstdlib>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/seem_manifest.h"
#include "backup/seem_records.h"
#include "exit_status.h"
#include "local_disk.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* WRITE = "seem write";
// Names tried for one stamp: the bare stem, then stem-2 up to stem-100.
constexpr int SESSION_NAME_TRIES = 100;

// Throws ToolError with status PhoneFailed; being noreturn lets MakeSessionFolder and PutBack end
// on it without a return.
[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

// The record as it must read after the write: the previous bytes with `data`
// at `offset`, grown with zero bytes when the write reaches past its end.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& before, uint32_t offset, const std::vector<uint8_t>& data) {
    // For a refused record `before` is empty, so the result is `offset` zero bytes followed by
    // `data`.
    std::vector<uint8_t> expected = before;
    // The record only grows: before 4 bytes, offset 6, 2 bytes of data gives 8 bytes, with offsets
    // 4 and 5 zero; a write inside the record keeps its length.
    if (expected.size() < offset + data.size()) expected.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), expected.begin() + offset);
    return expected;
}

// Prints the bytes that would change, one line per run of changed offsets.
void PrintChanges(const std::string& name, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                  bool present) {
    if (!present) fmt::print("seem {}: not on the phone; the write would make it\n", name);
    unsigned changed = 0;
    // Only `after` is walked: Expected never makes it shorter than `before`, so no old byte is
    // missed.
    for (size_t i = 0; i < after.size();) {
        if (i < before.size() && before[i] == after[i]) {
            ++i;
            continue;
        }
        std::string old, now;
        const size_t start = i;
        // Groups consecutive offsets that are new or changed: before 01 02, after 01 05 07 prints
        // "offset 1: 02 -- -> 05 07" and counts 2; "--" marks an offset past the old end.
        for (; i < after.size() && !(i < before.size() && before[i] == after[i]); ++i, ++changed) {
            old += fmt::format("{}{}", old.empty() ? "" : " ", i < before.size() ? fmt::format("{:02x}", before[i]) : "--");
            now += fmt::format("{}{:02x}", now.empty() ? "" : " ", after[i]);
        }
        fmt::print("  offset {}: {} -> {}\n", start, old, now);
    }
    fmt::print("seem {}: {} byte{} would change (dry run: nothing written)\n", name, changed, changed == 1 ? "" : "s");
}

// A new folder for this write session's saved record.
fs::path MakeSessionFolder(const std::string& name) {
    const fs::path root = SeemSafeWrite_BackupRoot();
    std::error_code error;
    // An error here is not checked: create_directory below fails too, and the loop reports it.
    fs::create_directories(root, error);
    const std::string stem = Local_UtcStamp() + "_" + name;
    for (int attempt = 0; attempt < SESSION_NAME_TRIES; ++attempt) {
        const fs::path folder = root / (attempt == 0 ? stem : fmt::format("{}-{}", stem, attempt + 1));
        // create_directory returns false when the name already exists, so the next suffix is
        // tried.
        if (fs::create_directory(folder, error)) return folder;
    }
    Fail(fmt::format("{}: cannot make a folder for the previous bytes under {}; nothing written", WRITE, root.string()));
}

fs::path SaveBefore(const SeemAddress& address, const std::vector<uint8_t>& before, bool present) {
    const fs::path folder = MakeSessionFolder(Seem_Name(address));
    SeemManifest manifest;
    // A refused record is saved as absent rather than as empty bytes, and the manifest is marked
    // complete before it is written.
    if (present) SeemManifest_SaveRecord(folder, manifest, address.seem, address.record, before, WRITE);
    else manifest.absent.insert(SeemManifest_Key(address.seem, address.record));
    manifest.complete = true;
    SeemManifest_Save(folder, manifest, WRITE);
    return folder;
}

std::string Mismatch(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    const SeemDifference difference = SeemRecord_Compare(expected, actual);
    // Byte values are named only when the first difference lies within both records. Expected 10
    // bytes, phone 8 matching gives offset 8, which is not below 8, so the lengths are reported
    // instead.
    if (difference.offset < expected.size() && difference.offset < actual.size())
        return fmt::format("{} byte{} differ{}, the first at offset {} (wrote {:02x}, the phone has {:02x})",
                           difference.count, difference.count == 1 ? "" : "s", difference.count == 1 ? "s" : "",
                           difference.offset, expected[difference.offset], actual[difference.offset]);
    return fmt::format("the phone's record is {} bytes long, {} were expected", actual.size(), expected.size());
}

// After a write that did not verify: the previous bytes go back, and the
// message tells how that went.
[[noreturn]] void PutBack(const CorvaneLibrary& library, const SeemSafeWrite& request,
                          const std::vector<uint8_t>& before, bool present, const std::string& what,
                          const std::string& savedIn) {
    const std::string name = Seem_Name(request.address);
    const std::string prefix = fmt::format("{}: {}: {}", WRITE, name, what);
    // With no previous record nothing is written back; the record the write made stays on the
    // phone.
    if (!present) Fail(prefix + "; the record was not on the phone before, so there are no previous bytes to write back");
    const auto& a = request.address;
    const bool wrote = SeemRecord_Write(library, a.seem, a.record, 0, before);
    const SeemRecordRead check = SeemRecord_Read(library, a.seem, a.record);
    // Restored means the read-back starts with all the previous bytes; a longer record still
    // counts, and the next check tells the two cases apart.
    const bool restored = wrote && check.outcome == SeemReadOutcome::Read && check.bytes.size() >= before.size() &&
                          std::equal(before.begin(), before.end(), check.bytes.begin());
    if (restored && check.bytes.size() == before.size())
        Fail(prefix + "; the previous bytes were written back and verified");
    // A seem write never shortens a record: what the write added past its old
    // end stays, and the message must not call the record as it was.
    if (restored)
        Fail(fmt::format("{}; the previous {} bytes were written back and verified, but the record stays {} bytes long "
                         "(a seem write cannot take back what it added past the end); {}",
                         prefix, before.size(), check.bytes.size(), savedIn));
    // A record that read back refused after a successful Seem_Write is reported as "they do not
    // read back".
    Fail(prefix + "; writing the previous bytes back failed too (" +
         (check.outcome == SeemReadOutcome::LinkFailed ? std::string("the phone stopped answering")
                                                       : std::string(wrote ? "they do not read back" : "Seem_Write failed")) +
         "): " + savedIn);
}

}  // namespace

fs::path SeemSafeWrite_BackupRoot() {
    const fs::path base = LocalDisk_UserFolder(UserFolderKind::Data);
    // Called before anything is saved or written, so a missing folder stops the write with nothing
    // done.
    if (base.empty()) Fail(fmt::format("{}: no folder for the previous bytes (set XDG_DATA_HOME or HOME, or use --no-backup)", WRITE));
    return base / "seem-backups";
}

fs::path SeemSafeWrite_Run(const CorvaneLibrary& library, const SeemSafeWrite& request) {
    const auto& a = request.address;
    const std::string name = Seem_Name(a);
    // Checked before any phone traffic: offset 65530 with 10 bytes ends at 65540, past 65536, and
    // is refused as input.
    if (!SeemRecord_Fits(request.offset, request.data.size()))
        throw InputError(fmt::format("{}: {}: {} bytes at offset {} reach past the last offset a record has (65535); "
                                     "nothing written",
                                     WRITE, name, request.data.size(), request.offset));
    const SeemRecordRead current = SeemRecord_Read(library, a.seem, a.record);
    // Stops before anything is saved or written; a refused record goes on as a record to be made.
    if (current.outcome == SeemReadOutcome::LinkFailed)
        Fail(fmt::format("{}: {}: cannot read the record's current bytes (the phone stopped answering); nothing written",
                         WRITE, name));
    const bool present = current.outcome == SeemReadOutcome::Read;
    const std::vector<uint8_t> expected = Expected(current.bytes, request.offset, request.data);
    if (request.dryRun) {
        PrintChanges(name, current.bytes, expected, present);
        return {};
    }

    // The save comes before the write, so the previous bytes are on disk whatever the write does.
    const fs::path saved = request.saveBackup ? SaveBefore(a, current.bytes, present) : fs::path();
    const std::string savedIn = request.saveBackup ? "the previous bytes are saved in " + saved.string()
                                                   : std::string("the previous bytes were not saved (--no-backup)");
    const bool wrote = SeemRecord_Write(library, a.seem, a.record, request.offset, request.data);
    const SeemRecordRead back = SeemRecord_Read(library, a.seem, a.record);
    // No write-back is tried here: with the phone not answering it could not be verified either.
    if (back.outcome == SeemReadOutcome::LinkFailed)
        Fail(fmt::format("{}: {}: {}, but the record could not be read back (the phone stopped answering): the write "
                         "is not verified; {}",
                         WRITE, name, wrote ? "written" : "Seem_Write failed", savedIn));
    if (back.outcome == SeemReadOutcome::Refused)
        PutBack(library, request, current.bytes, present, "the phone refuses the record after the write", savedIn);
    if (!wrote) PutBack(library, request, current.bytes, present, "Seem_Write failed", savedIn);
    // The comparison covers the length too, so a record longer than expected also triggers the
    // write-back.
    if (SeemRecord_Compare(expected, back.bytes).differs)
        PutBack(library, request, current.bytes, present, "read back after the write, " + Mismatch(expected, back.bytes),
                savedIn);
    fmt::print("seem {} offset {}: {} bytes written and verified; {}\n", name, request.offset, request.data.size(),
               savedIn);
    return saved;
}
