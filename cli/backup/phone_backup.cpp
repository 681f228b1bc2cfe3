/*
 * Backs up the phone's files into a local folder and puts them back. A backup lists the phone's
 * entries, makes folders at once, keeps files the previous manifest shows unchanged and fetches
 * the rest in path order. It saves a partial manifest about once a second and whenever it stops,
 * so running the same command again goes on from there. A restore compares each manifest entry
 * with the phone (presence, then size and attributes, then a hash read from the phone) and writes
 * back what is missing or differs, reading each file back to verify it.
 */
#include "backup/phone_backup.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/phone_files.h"
#include "backup/phone_manifest.h"
#include "backup/sha256.h"
#include "exit_status.h"
#include "interrupt.h"
#include "numbers.h"
#include "transfers/progress.h"
#include "remote_files.h"
#include "transfers/phone_write.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* BACKUP = "backup";
constexpr const char* RESTORE = "restore";
constexpr auto MANIFEST_EVERY = std::chrono::seconds(1);

// "/a/b//" becomes "/a/b"; a lone "/" is kept.
std::string WithoutClosingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool OnVolumes(const std::string& path, const std::vector<std::string>& volumes) {
    if (volumes.empty()) return true;
    // One slash is added before the prefix test, so a volume given with a closing slash, "/a/",
    // also matches the folder "/a" itself.
    return std::any_of(volumes.begin(), volumes.end(),
                       [&](const std::string& volume) { return (path + "/").rfind(volume, 0) == 0; });
}

// Every file and folder of the chosen volumes, by path.
std::map<std::string, RemoteEntry> PhoneEntries(const CorvaneLibrary& library, const std::vector<std::string>& volumes,
                                                const std::string& operation) {
    std::map<std::string, RemoteEntry> entries;
    for (auto& entry : Remote_Search(library, nullptr, operation)) {
        entry.name = WithoutClosingSlash(entry.name);
        // Names are stripped of closing slashes first, so the map's keys are in the same form this
        // run uses as manifest keys.
        if (OnVolumes(entry.name, volumes)) entries[entry.name] = entry;
    }
    return entries;
}

// A file the last run saved whose size and attributes the phone still shows,
// and whose local copy is still whole.
bool Unchanged(const PhoneManifest& manifest, const RemoteEntry& entry, const fs::path& local) {
    const auto saved = manifest.entries.find(entry.name);
    // Folders never count as unchanged. No hash is computed here, so only size, attributes and the
    // local copy's type and length are compared; the local copy must be a regular file itself, not
    // a link to one.
    if (saved == manifest.entries.end() || saved->second.directory) return false;
    std::error_code error;
    return saved->second.size == entry.size && saved->second.attributes == entry.attributes &&
           fs::is_regular_file(fs::symlink_status(local, error)) && fs::file_size(local, error) == entry.size && !error;
}

// One whole-phone backup in progress.
class BackupRun {
public:
    BackupRun(const PhoneBackupOptions& options, PhoneManifest previous, const CorvaneLibrary& library)
        : library_(library), options_(options), previous_(std::move(previous)),
          lastSave_(std::chrono::steady_clock::now()) {
        // The phone book and messages saved by an earlier run stay recorded.
        manifest_.contacts = previous_.contacts;
        manifest_.messages = previous_.messages;
    }

    PhoneBackupSummary run() {
        // A volume the phone does not have is no empty volume.
        for (const auto& volume : options_.volumes)
            if (library_.File_GetFreeSpace(volume.c_str()) == -1)
                throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: the phone has no volume {}", BACKUP, volume));
        const auto entries = PhoneEntries(library_, options_.volumes, BACKUP);
        // Entries on volumes this run does not cover stay as the last run saved them.
        for (const auto& [path, entry] : previous_.entries)
            if (!OnVolumes(path, options_.volumes)) manifest_.entries[path] = entry;
        std::vector<const RemoteEntry*> toFetch;
        uint64_t bytesToFetch = 0;
        // The map is ordered by path, so "/a" comes before "/a/b" and each folder is made before
        // its files. Folders are recorded at once with size 0 and no hash.
        for (const auto& [path, entry] : entries) {
            const auto local = PhoneManifest_LocalPath(options_.folder, path);
            if (!local) {
                fmt::print(stderr, "corvane: {}: skipping {}: not a path that can be saved\n", BACKUP, path);
                summary_.skipped.push_back(path);
                continue;
            }
            if (entry.isDirectory()) {
                makeFolder(*local);
                manifest_.entries[path] = {path, true, 0, entry.attributes, ""};
            } else if (!options_.verify && Unchanged(previous_, entry, *local)) {
                manifest_.entries[path] = previous_.entries.at(path);
                ++summary_.unchanged;
            } else {
                toFetch.push_back(&entry);
                bytesToFetch += entry.size;
            }
        }
        // bytesToFetch counts only the files fetched, not the unchanged ones, so the progress
        // total and the printed size cover just this run's transfers.
        fetchAll(toFetch, bytesToFetch);
        // A backup that skipped anything is not complete, and says so.
        manifest_.complete = summary_.skipped.empty();
        PhoneManifest_Save(options_.folder, manifest_, BACKUP);
        if (!options_.quiet)
            fmt::print("backup: {} files in {}: {} fetched ({}), {} unchanged\n", saved(), options_.folder.string(),
                       summary_.fetched.size(), HumanSize(bytesToFetch), summary_.unchanged);
        return summary_;
    }

private:
    // Links met in the folder are not followed: the run stops, naming the
    // link, before anything is written through it.
    void makeFolder(const fs::path& local) {
        if (auto link = Local_LinkOnTheWay(options_.folder, local)) {
            // The partial manifest is saved before the error, so what was fetched so far stays
            // recorded.
            PhoneManifest_Save(options_.folder, withPrevious(), BACKUP);
            throw InputError(fmt::format("{}: {}; nothing was written through it", BACKUP, *link));
        }
        std::error_code error;
        fs::create_directories(local, error);
        if (error) stop(ExitStatus::PhoneFailed, fmt::format("cannot make {}: {}", local.string(), error.message()));
    }

    size_t saved() const { return summary_.fetched.size() + summary_.unchanged; }

    void fetchAll(const std::vector<const RemoteEntry*>& files, uint64_t total) {
        // The progress total is the byte sum of all files; before holds the bytes of files already
        // done, and the callback adds the current file's progress to it.
        Progress progress(BACKUP, total);
        if (options_.quiet) progress.hide();
        uint64_t before = 0;
        for (const RemoteEntry* entry : files) {
            const fs::path local = *PhoneManifest_LocalPath(options_.folder, entry->name);
            // Each file's parent folder is checked for links again just before the write, not only
            // when the folder was listed.
            makeFolder(local.parent_path());
            std::string sha;
            try {
                sha = PhoneFile_Fetch(library_, entry->name, entry->size, entry->attributes, local, BACKUP,
                                      [&](uint64_t done) { progress.update(before + done); });
            } catch (const ToolError& error) {
                // The fetch error's message starts with "backup: "; those characters are cut
                // because stop adds the same head again.
                stop(error.status, std::string(error.what()).substr(std::string(BACKUP).size() + 2));
            }
            // A file enters the manifest only after its fetch has returned, so a stop mid-file
            // never records it.
            manifest_.entries[entry->name] = {entry->name, false, entry->size, entry->attributes, sha};
            summary_.fetched.push_back({entry->name, entry->size});
            summary_.bytes += entry->size;
            before += entry->size;
            saveNowAndThen();
        }
        progress.finish();
    }

    void saveNowAndThen() {
        const auto now = std::chrono::steady_clock::now();
        // Saving at most once per MANIFEST_EVERY keeps manifest writes from costing more than the
        // fetches when files are small.
        if (now - lastSave_ < MANIFEST_EVERY) return;
        lastSave_ = now;
        PhoneManifest_Save(options_.folder, withPrevious(), BACKUP);
    }

    // While the run is going: what it saved, and what the last run saved that
    // it has not come to yet (those files are still whole in the folder).
    PhoneManifest withPrevious() const {
        PhoneManifest partial = manifest_;
        // emplace never overwrites, so this run's entries win and previous entries only fill the
        // gaps; marking it incomplete tells the next run that it is partial.
        for (const auto& [path, entry] : previous_.entries) partial.entries.emplace(path, entry);
        partial.complete = false;
        return partial;
    }

    [[noreturn]] void stop(ExitStatus status, const std::string& why) {
        // The partial manifest is saved before throwing, so the next run keeps everything saved so
        // far.
        PhoneManifest_Save(options_.folder, withPrevious(), BACKUP);
        throw ToolError(status, fmt::format("{}: {}; {} files saved in {}; run the same command again to go on", BACKUP,
                                            why, saved(), options_.folder.string()));
    }

    const CorvaneLibrary& library_;
    const PhoneBackupOptions& options_;
    PhoneManifest previous_;
    PhoneManifest manifest_;
    std::chrono::steady_clock::time_point lastSave_;
    PhoneBackupSummary summary_;
};

enum class FileState { Same, Missing, Differs };

FileState StateOnPhone(const CorvaneLibrary& library, const PhoneManifestEntry& saved,
                       const std::map<std::string, RemoteEntry>& onPhone) {
    const auto there = onPhone.find(saved.path);
    // A folder counts as the same whenever it is present; its attributes are not compared.
    if (there == onPhone.end()) return FileState::Missing;
    if (saved.directory) return FileState::Same;
    if (there->second.size != saved.size || there->second.attributes != saved.attributes) return FileState::Differs;
    // The phone file is hashed only when the cheap size and attribute checks already match; a file
    // that cannot be read fails the whole restore, not just this entry.
    const auto sha = PhoneFile_Hash(library, saved.path, saved.size);
    if (!sha) throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: cannot read {} on the phone", RESTORE, saved.path));
    return *sha == saved.sha256 ? FileState::Same : FileState::Differs;
}

// Puts one saved file back and reads it back; false when it does not verify.
bool PutBack(const CorvaneLibrary& library, const fs::path& folder, const PhoneManifestEntry& saved,
             std::string& failure) {
    std::string why;
    // The limit is the recorded size, so a local copy that has grown is refused without being read
    // in full.
    const auto bytes = Local_ReadWhole(folder, *PhoneManifest_LocalPath(folder, saved.path), saved.size, why);
    if (!bytes) {
        failure = why;
        return false;
    }
    // The saved copy is checked against the manifest before anything is sent, so a damaged backup
    // never overwrites the phone's file.
    if (bytes->size() != saved.size || Sha256_Hex(bytes->data(), bytes->size()) != saved.sha256) {
        failure = "the saved copy does not match the manifest";
        return false;
    }
    try {
        PhoneFile_Put(library, saved.path, saved.attributes, *bytes, RESTORE);
    } catch (const ToolError& error) {
        // An interrupt ends the whole restore; any other write error fails only this file.
        if (error.status == ExitStatus::Interrupted) throw;
        failure = error.what();
        return false;
    }
    const auto back = PhoneFile_Hash(library, saved.path, saved.size);
    // An empty read-back also compares unequal to the recorded hash, so a file that cannot be read
    // back fails as well.
    if (back != saved.sha256) {
        failure = back ? "it reads back different" : "it cannot be read back";
        return false;
    }
    return true;
}

}  // namespace

PhoneBackupSummary PhoneBackup_Run(const std::function<const CorvaneLibrary&()>& connect,
                                   const PhoneBackupOptions& options) {
    // The folder is checked and the old manifest loaded before connect() is called, so a bad
    // folder fails without touching the phone.
    Local_PrepareFolder(options.folder, BACKUP);
    PhoneManifest previous = PhoneManifest_Load(options.folder, BACKUP);
    return BackupRun(options, std::move(previous), connect()).run();
}

void PhoneBackup_RequireComplete(const PhoneBackupSummary& summary) {
    const auto& skipped = summary.skipped;
    if (skipped.empty()) return;
    // For example, three skipped paths give "3 paths could not be saved (first: ...)", and one
    // gives "1 path".
    throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: not complete: {} path{} could not be saved (first: {})",
                                                         BACKUP, skipped.size(), skipped.size() == 1 ? "" : "s",
                                                         skipped.front()));
}

PhoneRestoreSummary PhoneRestore_Run(const std::function<const CorvaneLibrary&()>& connect, const fs::path& folder,
                                     bool dryRun, bool quiet) {
    Local_RequireFolder(folder, RESTORE);
    // Both checks run before connecting, so a wrong folder is reported without a phone attached.
    if (!PhoneManifest_Exists(folder))
        throw InputError(fmt::format("{}: {} holds no phone backup (no manifest.json)", RESTORE, folder.string()));
    const PhoneManifest manifest = PhoneManifest_Load(folder, RESTORE);
    const CorvaneLibrary& library = connect();
    // The whole phone is listed once, with no volume filter, and every entry is looked up in that
    // list.
    const auto onPhone = PhoneEntries(library, {}, RESTORE);
    PhoneRestoreSummary summary;
    // By path: a folder comes before what it holds.
    for (const auto& [path, saved] : manifest.entries) {
        // The interrupt is checked between entries, never in the middle of one.
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, fmt::format("{}: interrupted", RESTORE));
        const FileState state = StateOnPhone(library, saved, onPhone);
        if (state == FileState::Same) {
            ++summary.unchanged;
            continue;
        }
        const char* why = state == FileState::Missing ? "missing" : "differs";
        // A dry run counts what it would put back as written, so its summary matches what a real
        // run would try.
        if (dryRun) {
            if (!quiet) fmt::print("{}: would put back ({})\n", path, why);
            ++summary.written;
            summary.writtenItems.push_back({path, why});
            continue;
        }
        std::string failure;
        // For a folder, File_CreateDir returning 0 means success; a refusal leaves failure empty,
        // which is why it gets its own message below.
        const bool done = saved.directory ? library.File_CreateDir(path.c_str(), saved.attributes) == 0
                                          : PutBack(library, folder, saved, failure);
        if (!done && failure.empty()) failure = "the phone refused to make the folder";
        if (done) {
            if (!quiet) fmt::print("{}: put back ({})\n", path, why);
            ++summary.written;
            summary.writtenItems.push_back({path, why});
        } else {
            if (!quiet) fmt::print("{}: FAILED: {}\n", path, failure);
            ++summary.failed;
            summary.failedItems.push_back({path, failure});
            // A phone that went away is said once, not once for each file left.
            if (PhoneWrite_PhoneGone(library))
                throw ToolError(ExitStatus::PhoneFailed,
                                fmt::format("{}: the phone went away; {} written, the rest not tried", RESTORE,
                                            summary.written));
        }
    }
    if (!quiet)
        fmt::print("restore: {} {}, {} unchanged, {} failed\n", summary.written, dryRun ? "to put back" : "written",
                   summary.unchanged, summary.failed);
    return summary;
}
