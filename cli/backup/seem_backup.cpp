/*
 * Backs up seem records into a folder and puts them back. SeemBackup_Run walks the requested
 * ranges through one SeemBackupRun, which reads each record, queues its bytes on a
 * BackgroundWriter and enters it in the SeemManifest. The manifest is saved once a second has
 * passed since the last save, on stop and at the end. Records whose files still verify are kept
 * rather than read again, so a stopped run resumes. SeemRestore_Run reads each saved record from
 * the folder, compares it with the phone's, and writes and re-reads only those that differ or are
 * missing.
 */
#include "backup/seem_backup.h"

#include <chrono>

#include <fmt/core.h>

#include "backup/background_writer.h"
#include "backup/local_files.h"
#include "backup/record_progress.h"
#include "backup/seem_manifest.h"
#include "backup/seem_records.h"
#include "exit_status.h"
#include "interrupt.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* BACKUP = "seem backup";
constexpr const char* RESTORE = "seem restore";
constexpr auto MANIFEST_EVERY = std::chrono::seconds(1);
constexpr uint32_t RECORD_MAX = 0xFFFF;

// One seem backup in progress: its folder, its manifest (saved now and then,
// and whenever the run stops), its counts and its progress line.
class SeemBackupRun {
public:
    SeemBackupRun(const fs::path& folder, SeemManifest manifest, const CorvaneLibrary& library, uint64_t units)
        : library_(library), folder_(folder), manifest_(std::move(manifest)), progress_(BACKUP, units),
          writer_(BACKUP), lastSave_(std::chrono::steady_clock::now()) {
        // Marked incomplete at once, so any manifest saved before finish, by a timed save or by
        // stop, says the backup is not whole.
        manifest_.complete = false;
    }

    void scanSeem(uint16_t seem) {
        if (manifest_.scanned.contains(seem)) return recheckSeem(seem);
        // The counter is 32-bit so the loop ends after record 0xFFFF instead of wrapping. The
        // first record the phone refuses ends the seem.
        for (uint32_t record = FIRST_RECORD; record <= RECORD_MAX; ++record) {
            if (isSaved(seem, static_cast<uint16_t>(record))) continue;
            if (!readRecord(seem, static_cast<uint16_t>(record))) break;
        }
        // Marked only after the loop: a stop throws before this line, so the next run scans the
        // seem again, skipping the records already saved.
        manifest_.scanned.add(seem);
    }

    void takeRecord(uint16_t seem, uint16_t record) {
        if (isSaved(seem, record) || manifest_.absent.count(SeemManifest_Key(seem, record))) return;
        // A refused record is remembered in absent, so later runs over the same records do not ask
        // the phone again.
        if (!readRecord(seem, record)) manifest_.absent.insert(SeemManifest_Key(seem, record));
    }

    void unitDone(uint16_t seem) {
        ++unitsDone_;
        progress_.update(unitsDone_, seem, read_, manifest_.records.size(), found_);
        saveNowAndThen();
    }

    void finish() {
        manifest_.complete = true;
        saveManifest();
        progress_.finish();
        fmt::print("seem backup: {} records in {} ({} read now, {} kept from before)\n", manifest_.records.size(),
                   folder_.string(), read_, kept_);
    }

    // Saves what is done and ends the run with `status` and this message.
    [[noreturn]] void stop(ExitStatus status, const std::string& why) {
        saveManifest();
        throw ToolError(status, fmt::format("{}: {}; {} records saved in {}; run the same command again to go on",
                                            BACKUP, why, manifest_.records.size(), folder_.string()));
    }

private:
    // A seem an earlier run read to its end: only its saved records are
    // checked, and those whose files were damaged or lost are read again.
    void recheckSeem(uint16_t seem) {
        // Keys are collected first because the loop below may erase from the map. lower_bound on
        // record 0 finds the seem's first saved key.
        std::vector<uint16_t> records;
        for (auto it = manifest_.records.lower_bound(SeemManifest_Key(seem, 0));
             it != manifest_.records.end() && it->second.seem == seem; ++it)
            records.push_back(it->second.record);
        // A saved record whose file fails verification is read again; if the phone now refuses it,
        // the record leaves the manifest.
        for (uint16_t record : records)
            if (!isSaved(seem, record) && !readRecord(seem, record))
                manifest_.records.erase(SeemManifest_Key(seem, record));
    }

    // A record saved by an earlier run, its file still matching the manifest.
    bool isSaved(uint16_t seem, uint16_t record) {
        const auto entry = manifest_.records.find(SeemManifest_Key(seem, record));
        std::string why;  // read again from the phone, whatever the reason
        if (entry == manifest_.records.end() || !SeemManifest_ReadVerified(folder_, entry->second, why)) return false;
        // Kept records count as found too, so the progress line's found total includes resumed
        // ones.
        ++found_;
        ++kept_;
        return true;
    }

    // Reads and saves one record; false when the phone refuses it.
    bool readRecord(uint16_t seem, uint16_t record) {
        // Checked before every read, so Ctrl-C stops within one record, and stop saves what is
        // written so far.
        if (Interrupt_Requested()) stop(ExitStatus::Interrupted, "interrupted");
        const SeemRecordRead read = SeemRecord_Read(library_, seem, record);
        if (read.outcome == SeemReadOutcome::LinkFailed)
            stop(ExitStatus::PhoneFailed,
                 fmt::format("the phone stopped answering at {}", SeemRecord_Name(seem, record)));
        if (read.outcome == SeemReadOutcome::Refused) return false;
        // The entry goes in before its file is queued, which is harmless because every save drains
        // the writer first.
        SeemManifest_Enter(manifest_, seem, record, read.bytes);
        writer_.write(folder_ / SeemManifest_FileName(seem, record), read.bytes);
        ++read_;
        ++found_;
        progress_.update(unitsDone_, seem, read_, manifest_.records.size(), found_);
        saveNowAndThen();
        return true;
    }

    void saveNowAndThen() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastSave_ < MANIFEST_EVERY) return;
        lastSave_ = now;
        saveManifest();
    }

    // The manifest lists only records whose files are written.
    void saveManifest() {
        writer_.drain();
        SeemManifest_Save(folder_, manifest_, BACKUP);
    }

    const CorvaneLibrary& library_;
    fs::path folder_;
    SeemManifest manifest_;
    RecordProgress progress_;
    BackgroundWriter writer_;
    std::chrono::steady_clock::time_point lastSave_;
    uint64_t unitsDone_ = 0, read_ = 0, found_ = 0, kept_ = 0;
};

uint64_t Units(const std::vector<SeemRange>& ranges) {
    uint64_t units = 0;
    for (const auto& range : ranges)
        units += range.wholeSeems ? uint64_t{range.lastSeem} - range.firstSeem + 1
                                  : uint64_t{range.lastRecord} - range.firstRecord + 1;
    return units;
}

bool Covered(const std::vector<SeemRange>& ranges, uint16_t seem, uint16_t record) {
    // No ranges selects every saved record.
    if (ranges.empty()) return true;
    for (const auto& range : ranges)
        if (range.covers(seem, record)) return true;
    return false;
}

enum class RestoreResult { Unchanged, Written, WouldWrite, Failed };

// Puts one saved record back when the phone's differs, and checks it.
RestoreResult RestoreRecord(const CorvaneLibrary& library, const std::vector<uint8_t>& saved,
                            const SeemManifestRecord& entry, bool dryRun) {
    const std::string name = SeemRecord_Name(entry.seem, entry.record);
    const SeemRecordRead before = SeemRecord_Read(library, entry.seem, entry.record);
    if (before.outcome == SeemReadOutcome::LinkFailed)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: the phone stopped answering at {}", RESTORE, name));
    // A refused read is not an error here: it means the record is missing and must be written.
    const bool present = before.outcome == SeemReadOutcome::Read;
    if (present && !SeemRecord_Compare(saved, before.bytes).differs) return RestoreResult::Unchanged;
    const std::string why = present ? fmt::format("{} bytes differ", SeemRecord_Compare(saved, before.bytes).count)
                                    : std::string("not on the phone");
    if (dryRun) {
        fmt::print("{}: would write {} bytes ({})\n", name, saved.size(), why);
        return RestoreResult::WouldWrite;
    }
    // The write's result alone is not relied on. The record is read back either way, and a
    // matching read-back counts as written even when Seem_Write reported failure.
    const bool wrote = SeemRecord_Write(library, entry.seem, entry.record, 0, saved);
    const SeemRecordRead after = SeemRecord_Read(library, entry.seem, entry.record);
    if (after.outcome == SeemReadOutcome::LinkFailed)
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: {} written but not verified: the phone stopped answering", RESTORE, name));
    if (after.outcome == SeemReadOutcome::Read && !SeemRecord_Compare(saved, after.bytes).differs) {
        fmt::print("{}: written and verified ({})\n", name, why);
        return RestoreResult::Written;
    }
    std::string failure = !wrote ? "Seem_Write failed" : "the phone refuses the record after the write";
    if (after.outcome == SeemReadOutcome::Read) {
        const SeemDifference difference = SeemRecord_Compare(saved, after.bytes);
        // An offset inside both buffers means a byte differs. Otherwise the two match as far as
        // the shorter one goes, and only their lengths differ.
        if (difference.offset < saved.size() && difference.offset < after.bytes.size())
            failure = fmt::format("read back differs at offset {}", difference.offset);
        else if (after.bytes.size() > saved.size())
            // A write after the backup reached past the record's end; a seem
            // write cannot shorten a record, so only the saved bytes go back.
            failure = fmt::format("the saved {} bytes are back, but the record stays {} bytes long (it grew after the "
                                  "backup, and a seem write cannot shorten a record)",
                                  saved.size(), after.bytes.size());
        else
            failure = fmt::format("read back is {} bytes long, the saved record {}", after.bytes.size(), saved.size());
    }
    fmt::print("{}: FAILED: {}\n", name, failure);
    return RestoreResult::Failed;
}

}  // namespace

void SeemBackup_Run(const ConnectPhoneFunction& connect, const std::vector<SeemRange>& requested,
                    const fs::path& folder) {
    // The folder is prepared and its manifest loaded before connect is called, so a bad folder
    // fails without touching the phone.
    Local_PrepareFolder(folder, BACKUP);
    SeemManifest manifest = SeemManifest_Load(folder, BACKUP);
    const std::vector<SeemRange> ranges = requested.empty() ? std::vector{SeemRange_Everything()} : requested;
    SeemBackupRun run(folder, std::move(manifest), connect(), Units(ranges));
    for (const auto& range : ranges) {
        if (range.wholeSeems) {
            // 32-bit counters let lastSeem or lastRecord be 0xFFFF without the loop wrapping.
            for (uint32_t seem = range.firstSeem; seem <= range.lastSeem; ++seem) {
                run.scanSeem(static_cast<uint16_t>(seem));
                run.unitDone(static_cast<uint16_t>(seem));
            }
        } else {
            for (uint32_t record = range.firstRecord; record <= range.lastRecord; ++record) {
                // A record range uses firstSeem as its only seem.
                run.takeRecord(range.firstSeem, static_cast<uint16_t>(record));
                run.unitDone(range.firstSeem);
            }
        }
    }
    run.finish();
}

SeemRestoreSummary SeemRestore_Run(const ConnectPhoneFunction& connect, const fs::path& folder,
                                   const std::vector<SeemRange>& ranges, bool dryRun) {
    Local_RequireFolder(folder, RESTORE);
    // A missing manifest is reported as an input error before connect, not as a phone failure.
    if (!fs::exists(SeemManifest_Path(folder)))
        throw InputError(fmt::format("{}: {} holds no seem backup (no manifest.json)", RESTORE, folder.string()));
    const SeemManifest manifest = SeemManifest_Load(folder, RESTORE);
    const CorvaneLibrary& library = connect();
    SeemRestoreSummary summary;
    for (const auto& [key, entry] : manifest.records) {
        if (!Covered(ranges, entry.seem, entry.record)) continue;
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, fmt::format("{}: interrupted", RESTORE));
        std::string why;
        const auto saved = SeemManifest_ReadVerified(folder, entry, why);
        // A saved file that fails verification counts as failed, and the restore goes on with the
        // next record.
        if (!saved) {
            fmt::print("{}: FAILED: {}\n", SeemRecord_Name(entry.seem, entry.record), why);
            ++summary.failed;
            continue;
        }
        switch (RestoreRecord(library, *saved, entry, dryRun)) {
            case RestoreResult::Unchanged: ++summary.unchanged; break;
            case RestoreResult::Written:
            // A dry run counts would-write records under written, and the closing line then says
            // "to write".
            case RestoreResult::WouldWrite: ++summary.written; break;
            case RestoreResult::Failed: ++summary.failed; break;
        }
    }
    fmt::print("seem restore: {} {}, {} unchanged, {} failed\n", summary.written, dryRun ? "to write" : "written",
               summary.unchanged, summary.failed);
    return summary;
}
