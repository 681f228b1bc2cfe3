/*
 * Carries out one sync between a phone folder and a local folder. It lists both sides and decides
 * each path by the shared rules. It then either prints the plan for a dry run, or checks room,
 * makes folders, copies and deletes. Steps, failures, the set of paths kept at the destination and
 * this run's record are all members that each phase fills for the next. The record is saved even
 * when a phase throws, and any failure ends the run with an error after the summary.
 */
#include "sync/sync_run.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/core.h>

#include "backup/phone_files.h"
#include "exit_status.h"
#include "json_output.h"
#include "local_disk.h"
#include "session/phone_paths.h"
#include "sync/sync_state.h"
#include "sync/sync_tree.h"
#include "transfers/file_copy.h"
#include "transfers/phone_write.h"
#include "transfers/progress.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t NEW_FOLDER_PARAMETER = 0;
constexpr uint16_t NEW_FILE_ATTRIBUTES = 0;  // what a put gives a new phone file
constexpr size_t VOLUME_NAME = 3;           // "/a/": what File_GetFreeSpace takes
constexpr int32_t FAILED = -1;
constexpr size_t NAMES_IN_SUMMARY = 5;

// One planned or done action. replacing lets checkRoom count the space an overwritten file gives
// back.
struct Step {
    std::string path;  // below both folders
    std::string reason;
    uint64_t size = 0;
    uint64_t replacing = 0;  // the size of the destination's file it replaces
};

struct Failure {
    std::string path;
    std::string message;
};

// Every failure here is a ToolError, which the per-path loops catch to record a failure and go on.
[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

class SyncRun {
public:
    SyncRun(const CorvaneLibrary& library, const SyncOptions& options)
        : library_(library), options_(options), toPhone_(options.direction == Direction::ToPhone),
          state_(SyncState_Load(options.phoneRoot, options.localRoot)) {}

    // A dry run neither checks room nor writes the record. When carryOut throws, the record of
    // what was already copied is saved first, so the next run can skip those files. report comes
    // last because it throws when anything failed.
    void run() {
        listSides();
        plan();
        if (options_.dryRun) {
            sayPlan();
            report();
            return;
        }
        checkRoom();
        try {
            carryOut();
        } catch (const ToolError&) {
            save();
            throw;
        }
        save();
        report();
    }

private:
    // --- the two sides ---------------------------------------------------------

    void listSides() {
        // The phone is always listed, and the local side only if it is a folder. A missing
        // destination root is allowed and noted in destinationMissing_, so carryOut creates it
        // before anything else.
        const SyncPhoneListing phone =
            SyncTree_Phone(library_, options_.phoneRoot, PhonePath_IsVolume(options_.phoneRoot));
        if (phone.file) throw InputError(fmt::format("sync: {}: a file on the phone, not a folder", options_.phoneRoot));
        std::error_code error;
        const bool localThere = fs::is_directory(options_.localRoot, error);
        if (toPhone_ && !localThere) throw InputError(fmt::format("sync: {}: no such local folder", options_.localRoot));
        if (!toPhone_ && !phone.folder)
            throw InputError(fmt::format("sync: {}: no such folder on the phone", options_.phoneRoot));
        destinationMissing_ = toPhone_ ? !phone.folder : !localThere;
        phone_ = phone.tree;
        if (localThere) local_ = SyncTree_Local(options_.localRoot);
    }

    // Only these two follow the direction. The record, hashing and paths always use phone_ and
    // local_ as they are.
    const SyncTree& source() const { return toPhone_ ? local_ : phone_; }
    const SyncTree& destination() const { return toPhone_ ? phone_ : local_; }

    // Null when the path is not in the tree.
    static const SyncEntry* Find(const SyncTree& tree, const std::string& path) {
        const auto it = tree.find(path);
        return it == tree.end() ? nullptr : &it->second;
    }

    std::string phonePath(const std::string& path) const {
        // The empty path stands for the root itself, as in makeFolder("").
        return path.empty() ? options_.phoneRoot : SyncTree_PhonePath(options_.phoneRoot, path);
    }
    // A path found on the local disk is opened by the name it has there; one
    // that is not there yet gets the local form of its phone name.
    std::string localPath(const std::string& path) const {
        if (const SyncEntry* local = Find(local_, path); local != nullptr && !local->localRelative.empty())
            return (fs::path(options_.localRoot) / local->localRelative).string();
        return SyncTree_LocalPath(options_.localRoot, path).string();
    }

    // --- what to do ------------------------------------------------------------

    // The record vouches for the file when both sides are as it says.
    bool vouches(const std::string& path, const SyncEntry& phone, const SyncEntry& local) const {
        // All four must match. A file of the same size whose local time has moved fails here, so
        // its content gets compared.
        const auto record = state_.records.find(path);
        return record != state_.records.end() && record->second.size == phone.side.size &&
               record->second.size == local.side.size && record->second.attributes == phone.attributes &&
               record->second.localTime == local.localTime;
    }

    // Both sides hashed (the phone's taken from the record when the phone's file
    // is as recorded and --checksum was not asked); a match is recorded anew.
    SyncContent compare(const std::string& path, const SyncEntry& phone, const SyncEntry& local) {
        // The local file is always hashed. The phone's hash is reused from the record only when
        // the phone side's size and attributes still match it. A match goes into records_, so a
        // later run can vouch without hashing. Differing content records nothing here, since the
        // copy records it.
        const auto localHash = Copy_HashLocal(localPath(path));
        if (!localHash) Fail(fmt::format("sync: {}: cannot read it", localPath(path)));
        const auto record = state_.records.find(path);
        const bool phoneAsRecorded = record != state_.records.end() && record->second.size == phone.side.size &&
                                     record->second.attributes == phone.attributes;
        std::optional<std::string> phoneHash;
        if (phoneAsRecorded && !options_.rules.checksum) phoneHash = record->second.sha256;
        else phoneHash = PhoneFile_Hash(library_, phonePath(path), static_cast<uint32_t>(phone.side.size));
        if (!phoneHash)
            Fail(fmt::format("sync: {}: reading it failed ({})", phonePath(path),
                             PhoneWrite_Cause(library_, phonePath(path), 0)));
        if (*phoneHash != *localHash) return SyncContent::Differs;
        records_[path] = {phone.side.size, phone.attributes, local.localTime, *localHash};
        return SyncContent::Same;
    }

    void plan() {
        // The set gives every path once, sorted, so a folder comes before anything under it.
        // folders_ and deletes_ inherit this order, and deleteAll relies on it.
        std::set<std::string> paths;
        for (const auto& [path, entry] : phone_) paths.insert(path);
        for (const auto& [path, entry] : local_) paths.insert(path);
        for (const auto& path : paths) {
            try {
                decide(path);
            } catch (const ToolError& error) {
                // An interrupt or a gone phone ends planning. Any other failure fails just this
                // path and keeps it at the destination, so its parent folder is not deleted.
                if (error.status == ExitStatus::Interrupted || PhoneWrite_PhoneGone(library_)) throw;
                failed(path, error.what());
                keptAtDestination_.insert(path);
            }
        }
        // A source that lists nothing at all (a phone's failed search looks the
        // same) never empties the destination.
        if (options_.rules.deleteExtra && source().empty() && !deletes_.empty())
            throw InputError(fmt::format("sync: refused: the source lists nothing, and --delete would delete all {} "
                                         "entries at the destination; nothing changed",
                                         deletes_.size()));
    }

    void decide(const std::string& path) {
        // Source and destination follow the direction, while the record check and the hashing are
        // done with the phone and local entries.
        const SyncEntry* from = Find(source(), path);
        const SyncEntry* to = Find(destination(), path);
        SyncFacts facts;
        if (from) facts.source = from->side;
        if (to) facts.destination = to->side;
        facts.excluded = Sync_Excluded(options_.excludes, path);
        const SyncEntry* phone = Find(phone_, path);
        const SyncEntry* local = Find(local_, path);
        const bool bothFiles = phone && local && phone->side.kind == SyncKind::File && local->side.kind == SyncKind::File;
        facts.recordVouches = bothFiles && vouches(path, *phone, *local);
        SyncDecision decision = Sync_Decide(facts, options_.rules);
        if (decision.action == SyncAction::CompareContent) {
            facts.content = compare(path, *phone, *local);
            decision = Sync_Decide(facts, options_.rules);
        }
        // Whatever exists at the destination and is not deleted counts as kept, which is what
        // holdsKept looks up.
        if (decision.action != SyncAction::Delete && to) keptAtDestination_.insert(path);
        switch (decision.action) {
            case SyncAction::Skip:
                if (facts.excluded) ++excluded_;
                else if (bothFiles) ++unchanged_;
                // records_ replaces the whole saved record, so a vouched file's old record is
                // carried over or it would be dropped.
                if (bothFiles && facts.recordVouches) records_[path] = state_.records.at(path);
                break;
            case SyncAction::Copy:
                copies_.push_back({path, decision.reason, facts.source.size,
                                   facts.destination.kind == SyncKind::File ? facts.destination.size : 0});
                break;
            case SyncAction::MakeFolder: folders_.push_back({path, decision.reason}); break;
            case SyncAction::Delete: deletes_.push_back({path, decision.reason, facts.destination.size}); break;
            case SyncAction::Keep: ++kept_; break;
            case SyncAction::Conflict:
                failed(path, fmt::format("sync: {}: {}; left as it is", path, decision.reason));
                break;
            case SyncAction::CompareContent: break;  // decided above
        }
    }

    // A failure said as it comes (the summary names them all again).
    void failed(const std::string& path, const std::string& message) {
        failures_.push_back({path, message});
        if (!options_.json) fmt::print(stderr, "corvane: {}\n", message);
    }

    void sayPlan() const {
        if (options_.json || options_.quiet) return;
        for (const auto& folder : folders_) fmt::print("would create folder {}\n", folder.path);
        for (const auto& copy : copies_) fmt::print("would copy {} ({}, {} bytes)\n", copy.path, copy.reason, copy.size);
        for (const auto& removal : deletes_) fmt::print("would delete {}\n", removal.path);
    }

    // --- room ------------------------------------------------------------------

    void checkRoom() const {
        // Only the net growth is checked, and deletes are not counted as freeing room. Copies of
        // 300 and 200 bytes replacing files of 250 and 0 give adds 500, frees 250, needed 250.
        // When adds is at most frees, free space is never asked for.
        uint64_t adds = 0, frees = 0;
        for (const auto& copy : copies_) {
            adds += copy.size;
            frees += copy.replacing;
        }
        if (adds <= frees) return;
        const uint64_t needed = adds - frees;
        const uint64_t free = toPhone_ ? phoneFree() : localFree();
        if (free < needed)
            Fail(fmt::format("sync: not enough room on {}: {} bytes to write, {} free; nothing copied",
                             toPhone_ ? options_.phoneRoot.substr(0, VOLUME_NAME) : options_.localRoot, needed, free));
    }

    uint64_t phoneFree() const {
        const int32_t free = library_.File_GetFreeSpace(options_.phoneRoot.substr(0, VOLUME_NAME).c_str());
        if (free == FAILED) Fail(fmt::format("sync: File_GetFreeSpace failed ({})", PhoneWrite_Cause(library_, "/", 0)));
        // The phone's number is unsigned: 2 GiB or more free reads negative.
        return static_cast<uint32_t>(free);
    }

    uint64_t localFree() const {
        // The local root may not exist yet, so the walk goes up to the nearest existing folder and
        // stops at the top, where a path is its own parent. A free space that cannot be read comes
        // back as UINT64_MAX and never blocks the sync.
        fs::path there = fs::absolute(options_.localRoot);
        std::error_code error;
        while (!fs::exists(there, error) && there.has_parent_path() && there != there.parent_path())
            there = there.parent_path();
        const auto space = fs::space(there, error);
        return error ? UINT64_MAX : space.available;
    }

    // --- carrying it out -----------------------------------------------------------

    void carryOut() {
        // The root comes first, then the folders parent before child, then copies, and deletes
        // last.
        if (destinationMissing_) makeFolder("");
        for (const auto& folder : folders_) {
            try {
                makeFolder(folder.path);
            } catch (const ToolError& error) {
                stopIfGone(error);
                failures_.push_back({folder.path, error.what()});
            }
        }
        announceDeletes();
        copyAll();
        deleteAll();
    }

    void makeFolder(const std::string& path) {
        if (toPhone_) {
            // One folder per call, so it relies on parents being made earlier in folders_ order.
            if (library_.File_CreateDir(phonePath(path).c_str(), NEW_FOLDER_PARAMETER) != 0)
                Fail(fmt::format("sync: File_CreateDir failed on {} ({})", phonePath(path),
                                 PhoneWrite_Cause(library_, phonePath(path), 0)));
            return;
        }
        // The local side makes every missing folder on the way at once, after the link check.
        refuseLinks(path);
        std::error_code error;
        fs::create_directories(localPath(path), error);
        if (error) Fail(fmt::format("sync: {}: {}", localPath(path), error.message()));
    }

    // A copy never goes through a link inside the local folder.
    void refuseLinks(const std::string& path) const {
        // The local root itself is not checked, only paths below it.
        if (path.empty()) return;
        if (auto why = LocalDisk_LinkOnTheWay(options_.localRoot, localPath(path), "sync folder"))
            Fail(fmt::format("sync: refused: {}", *why));
    }

    // A phone that went away ends the run (said once, not once a file left).
    void stopIfGone(const ToolError& error) const {
        // An interrupt goes up unchanged. A gone phone becomes one failure for the whole run. Any
        // other error returns, and the caller records it against its path.
        if (error.status == ExitStatus::Interrupted) throw error;
        if (PhoneWrite_PhoneGone(library_))
            Fail(fmt::format("{}; the phone went away: {} of {} files copied; the same sync again goes on from there",
                             error.what(), copied_.size(), copies_.size()));
    }

    void copyAll() {
        uint64_t bytes = 0;
        for (const auto& copy : copies_) bytes += copy.size;
        TransferProgress progress(copies_.size(), bytes, "sync");
        if (options_.quiet || options_.json) progress.hide();
        for (const auto& copy : copies_) {
            // A copy is tried up to options_.retries more times, so a retries value of 2 gives
            // three tries. Each failed try first goes through stopIfGone.
            for (unsigned attempt = 0;; ++attempt) {
                try {
                    copyOne(copy, progress);
                    progress.fileDone();
                    if (!options_.quiet && !options_.json)
                        progress.say(fmt::format("{} ({}, {} bytes{})", copy.path, copy.reason, copy.size,
                                                 options_.verify ? ", verified" : ""));
                    break;
                } catch (const ToolError& error) {
                    stopIfGone(error);
                    if (attempt < options_.retries) {
                        progress.say(fmt::format("corvane: {}; trying again", error.what()), true);
                        continue;
                    }
                    progress.fileDone(copy.size);
                    progress.say(fmt::format("corvane: {}", error.what()), true);
                    failures_.push_back({copy.path, error.what()});
                    break;
                }
            }
        }
        progress.finish();
    }

    // The record describes the file as the next listing will show it. To the phone, the attributes
    // are those a put gives and the local time is the listed one. From the phone, the local time
    // is read after writing. It is written only once the copy returns, so a failed copy has no
    // record this run.
    void copyOne(const Step& copy, TransferProgress& progress) {
        CopyChecks checks;
        checks.verify = options_.verify;
        const std::string local = localPath(copy.path);
        const std::string phone = phonePath(copy.path);
        SyncRecord record;
        if (toPhone_) {
            record.localTime = Find(local_, copy.path)->localTime;
            record.sha256 = Copy_ToPhone(library_, local, phone, progress, checks).sha256;
            record.attributes = NEW_FILE_ATTRIBUTES;
        } else {
            refuseLinks(copy.path);
            record.sha256 = Copy_FromPhone(library_, phone, static_cast<uint32_t>(copy.size), local, progress, checks).sha256;
            record.attributes = Find(phone_, copy.path)->attributes;
            record.localTime = SyncTree_LocalTime(local);
        }
        record.size = copy.size;
        records_[copy.path] = record;
        copied_.push_back(copy);
    }

    void announceDeletes() const {
        if (deletes_.empty() || options_.quiet || options_.json) return;
        std::string names;
        // With 7 deletes, the first 5 names are shown, then ", ...".
        for (size_t i = 0; i < deletes_.size() && i < NAMES_IN_SUMMARY; ++i) names += (i ? ", " : "") + deletes_[i].path;
        if (deletes_.size() > NAMES_IN_SUMMARY) names += ", ...";
        fmt::print("sync: deleting {} at the destination, not in the source: {}\n", deletes_.size(), names);
    }

    // Deepest first, so that a folder is empty when its turn comes; a folder
    // that still holds something kept is left.
    void deleteAll() {
        // A failed delete joins keptAtDestination_, so its parent folder, which comes later in
        // this reversed order, is skipped too.
        for (auto it = deletes_.rbegin(); it != deletes_.rend(); ++it) {
            if (holdsKept(it->path)) continue;
            try {
                deleteOne(it->path);
                deleted_.push_back(*it);
                if (!options_.quiet && !options_.json) fmt::print("deleted {}\n", it->path);
            } catch (const ToolError& error) {
                stopIfGone(error);
                failures_.push_back({it->path, error.what()});
                keptAtDestination_.insert(it->path);
            }
        }
    }

    bool holdsKept(const std::string& path) const {
        // The paths under "a" sort together from "a/" on, so only the first entry at or after "a/"
        // needs checking. An entry such as "ab" also sorts after "a/", but it fails the
        // starts_with test.
        const auto below = keptAtDestination_.lower_bound(path + "/");
        return below != keptAtDestination_.end() && below->starts_with(path + "/");
    }

    void deleteOne(const std::string& path) {
        const SyncEntry& entry = *Find(destination(), path);
        const bool folder = entry.side.kind == SyncKind::Folder;
        if (toPhone_) {
            const std::string phone = phonePath(path);
            const int32_t result = folder ? library_.File_DeleteDir(phone.c_str()) : library_.File_Delete(phone.c_str());
            if (result != 0)
                Fail(fmt::format("sync: {}: deleting it failed ({})", phone, PhoneWrite_Cause(library_, phone, 0)));
            return;
        }
        // Only the parent's path is checked for links, so a top-level item gives the empty path,
        // which refuseLinks lets through. fs::remove deletes a file or an empty folder, and errors
        // on a folder that still holds something.
        refuseLinks(path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/')));
        std::error_code error;
        fs::remove(localPath(path), error);
        if (error) Fail(fmt::format("sync: {}: {}", localPath(path), error.message()));
    }

    // --- the record and the summary ------------------------------------------------

    void save() {
        // This run's records replace the loaded ones, so paths that were not seen or copied this
        // time drop out. A failed save is only printed, so it does not hide the sync's own result
        // or exception.
        state_.records = records_;
        try {
            SyncState_Save(state_);
        } catch (const ToolError& error) {
            fmt::print(stderr, "corvane: {}\n", error.what());
        }
    }

    void report() const {
        uint64_t bytes = 0;
        for (const auto& copy : copied_) bytes += copy.size;
        // A dry run reports what was planned, a real run what was done.
        const auto& copies = options_.dryRun ? copies_ : copied_;
        const auto& deletes = options_.dryRun ? deletes_ : deleted_;
        if (options_.json) {
            nlohmann::json copiedList = nlohmann::json::array(), deletedList = nlohmann::json::array(),
                           failedList = nlohmann::json::array();
            for (const auto& copy : copies) copiedList.push_back({{"path", copy.path}, {"reason", copy.reason}, {"bytes", copy.size}});
            for (const auto& removal : deletes) deletedList.push_back(removal.path);
            for (const auto& failure : failures_) failedList.push_back({{"path", failure.path}, {"error", failure.message}});
            PrintJson({{"direction", toPhone_ ? "to-phone" : "from-phone"},
                       {"phone", options_.phoneRoot},
                       {"local", options_.localRoot},
                       {"dry_run", options_.dryRun},
                       {"copied", copiedList},
                       {"deleted", deletedList},
                       {"unchanged", unchanged_},
                       {"kept", kept_},
                       {"excluded", excluded_},
                       {"failed", failedList},
                       {"bytes", bytes}});
        } else if (!options_.quiet) {
            fmt::print("sync: {}{} copied ({} bytes), {} deleted, {} unchanged, {} kept, {} excluded\n",
                       options_.dryRun ? "dry run: " : "", copies.size(), bytes, deletes.size(), unchanged_, kept_,
                       excluded_);
        }
        // The summary is printed before this, and any failure then ends the run with PhoneFailed,
        // naming up to 5 paths.
        if (failures_.empty()) return;
        std::string names;
        for (size_t i = 0; i < failures_.size() && i < NAMES_IN_SUMMARY; ++i) names += (i ? ", " : "") + failures_[i].path;
        if (failures_.size() > NAMES_IN_SUMMARY) names += ", ...";
        Fail(fmt::format("sync: {} failed: {}", failures_.size(), names));
    }

    const CorvaneLibrary& library_;
    const SyncOptions& options_;
    const bool toPhone_;
    SyncState state_;
    std::map<std::string, SyncRecord> records_;  // this run's record
    SyncTree phone_, local_;
    bool destinationMissing_ = false;
    std::vector<Step> folders_, copies_, deletes_, copied_, deleted_;
    std::vector<Failure> failures_;
    std::set<std::string> keptAtDestination_;
    uint64_t unchanged_ = 0, kept_ = 0, excluded_ = 0;
};

}  // namespace

// The object lives for one run, since its record and steps are per run.
void Sync_Run(const CorvaneLibrary& library, const SyncOptions& options) { SyncRun(library, options).run(); }
