/*
 * Transfer_Run reports the plan's failures first and then works through its items in plan order:
 * folders are made by CreateFolder, and files are either skipped through SkipReason or copied
 * through CopyFile. Every error passes through one lambda. That lambda either rethrows it (with
 * fail-fast, or when the plan has a single entry) or records the name, adds it to the JSON summary
 * and prints it over the progress bar. Outside a dry run the bar moves once for each file, whether
 * copied, skipped or failed, so its totals are reached. After the loop the bar is finished, one
 * local flush is made for gets, the JSON is printed, and a closing ToolError names up to five
 * failed paths.
 */
#include "transfers/transfer_run.h"

#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "backup/phone_files.h"
#include "exit_status.h"
#include "json_output.h"
#include "remote_files.h"
#include "local_disk.h"
#include "transfers/file_copy.h"
#include "transfers/phone_write.h"
#include "transfers/progress.h"

namespace {

// The second argument of every File_CreateDir call; any nonzero result from that call counts as a
// failure.
constexpr uint32_t NEW_FOLDER_PARAMETER = 0;
// At most this many failed paths are named in the closing summary; any more end in ", ...".
constexpr size_t NAMES_IN_SUMMARY = 5;

const char* OperationName(Direction direction) { return direction == Direction::FromPhone ? "get" : "put"; }

// On the phone a folder is one File_CreateDir call; locally create_directories also makes missing
// parents and reports no error when the folder already exists.
void CreateFolder(const CorvaneLibrary& library, Direction direction, const std::string& path) {
    if (direction == Direction::ToPhone) {
        if (library.File_CreateDir(path.c_str(), NEW_FOLDER_PARAMETER) != 0)
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("put: File_CreateDir failed on {}", path));
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw ToolError(ExitStatus::PhoneFailed, fmt::format("get: {}: {}", path, error.message()));
}

// Copies the file; the line that says so.
std::string CopyFile(const CorvaneLibrary& library, Direction direction, const CopyItem& item,
                     TransferProgress& progress, const CopyChecks& checks, uint64_t& bytes) {
    // Gets pass the size the plan took from the phone's listing; puts are given no size.
    const CopyResult result =
        direction == Direction::FromPhone
            ? Copy_FromPhone(library, item.from, static_cast<uint32_t>(item.size), item.to, progress, checks)
            : Copy_ToPhone(library, item.from, item.to, progress, checks);
    // The caller adds result.bytes, not the planned item.size, to the JSON byte count.
    bytes = result.bytes;
    std::string notes;
    // Example: a resumed 1000-byte copy with 600 bytes kept and verify on reads "a -> b (1000
    // bytes, 600 of them kept from before, verified)".
    if (result.resumedFrom > 0) notes += fmt::format(", {} of them kept from before", result.resumedFrom);
    if (checks.verify) notes += ", verified";
    return fmt::format("{} -> {} ({} bytes{})", item.from, item.to, result.bytes, notes);
}

// The destination's file, when there is one: its size.
std::optional<uint64_t> DestinationSize(const CorvaneLibrary& library, Direction direction, const CopyItem& item) {
    // For puts the phone is asked; a folder at that path counts as no file, so it neither skips
    // nor compares.
    if (direction == Direction::ToPhone) {
        const auto entry = Remote_Find(library, item.to, OperationName(direction));
        return entry && !entry->isDirectory() ? std::optional<uint64_t>(entry->size) : std::nullopt;
    }
    std::error_code error;
    // symlink_status keeps a link at the local target from passing as an existing file; a link,
    // folder or missing path gives nullopt, and the file is then copied.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(item.to, error))) return std::nullopt;
    return std::filesystem::file_size(item.to, error);
}

// Why -n or -u leaves the file alone; none when it is copied.
std::optional<std::string> SkipReason(const CorvaneLibrary& library, Direction direction, const CopyItem& item,
                                      const TransferSettings& settings) {
    // Always never looks at the destination, Never skips on mere existence, and only IfDiffers
    // reaches the size and content tests.
    if (settings.overwrite == Overwrite::Always) return std::nullopt;
    const auto size = DestinationSize(library, direction, item);
    if (!size) return std::nullopt;
    if (settings.overwrite == Overwrite::Never) return "there already";
    // Under -u, differing sizes always copy without hashing; for example, 100 bytes there against
    // 120 planned means a copy.
    if (*size != item.size) return std::nullopt;
    if (!settings.checksum) return "same size";
    // The hash helpers are split by side, so from and to are mapped to the local and phone paths
    // according to direction.
    const std::string& local = direction == Direction::ToPhone ? item.from : item.to;
    const std::string& phone = direction == Direction::ToPhone ? item.to : item.from;
    const auto localHash = Copy_HashLocal(local);
    const auto phoneHash = PhoneFile_Hash(library, phone, static_cast<uint32_t>(item.size));
    // A hash that cannot be taken fails this file instead of guessing either way.
    if (!localHash || !phoneHash)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: {}: cannot compare it with {}", OperationName(direction),
                                                             item.from, item.to));
    return *localHash == *phoneHash ? std::optional<std::string>("same content") : std::nullopt;
}

// The copies are on the disk, not only in its cache, when the tool says done.
// One flush of the file system that holds a copy serves them all.
void FlushLocalDisk(const std::string& copied) {
    // The folder that holds the last file copied is flushed, with errors named as a get.
    LocalDisk_FlushFolder(std::filesystem::path(copied).parent_path().string(), OperationName(Direction::FromPhone));
}

std::string DryRunLine(const CopyItem& item) {
    if (item.folder) return fmt::format("would create folder {}", item.to);
    return fmt::format("would copy {} -> {} ({} bytes)", item.from, item.to, item.size);
}

std::string Summary(Direction direction, const std::vector<std::string>& failed, size_t total) {
    std::string names;
    // Example: seven failures a to g out of 10 give "get: 7 of 10 failed: a, b, c, d, e, ...".
    for (size_t i = 0; i < failed.size() && i < NAMES_IN_SUMMARY; ++i) names += (i ? ", " : "") + failed[i];
    if (failed.size() > NAMES_IN_SUMMARY) names += ", ...";
    return fmt::format("{}: {} of {} failed: {}", OperationName(direction), failed.size(), total, names);
}

}  // namespace

void Transfer_Run(const CorvaneLibrary& library, Direction direction, const TransferPlan& plan,
                  const TransferSettings& settings) {
    // What is counted: every file, every source that gave nothing, and every
    // folder that could not be created.
    size_t total = plan.files + plan.failures.size();
    std::vector<std::string> failed;
    uint64_t copiedFiles = 0;
    std::optional<std::string> copied;  // a file copied from the phone, to flush by
    // A dry run moves nothing, so its bar is given zero files and zero bytes.
    TransferProgress progress(settings.dryRun ? 0 : plan.files, settings.dryRun ? 0 : plan.bytes);
    // Per-file lines and the bar appear only when neither quiet nor JSON is set; failures still go
    // through progress.say with its second argument set.
    const bool lines = !settings.quiet && !settings.json;
    if (!lines) progress.hide();
    nlohmann::json summary = {{"operation", OperationName(direction)},
                              {"copied", nlohmann::json::array()},
                              {"skipped", nlohmann::json::array()},
                              {"failed", nlohmann::json::array()},
                              {"bytes", 0}};

    // A transfer of one thing alone says its own error; with more to do (other
    // files, or folders made after a file that failed) the rest is still done.
    const bool single = plan.items.size() + plan.failures.size() == 1;
    // With fail-fast or a one-entry plan the error is rethrown as it is, so a lone transfer ends
    // with its own message instead of the summary.
    auto fail = [&](const ToolError& error, const std::string& name) {
        if (settings.failFast || single) throw error;
        failed.push_back(name);
        summary["failed"].push_back({{"path", name}, {"error", error.what()}});
        progress.say(fmt::format("corvane: {}", error.what()), true);
    };
    auto say = [&](const std::string& line) {
        if (lines) progress.say(line);
    };
    // Sources that gave nothing are failed before any copying; with fail-fast the first one stops
    // the run before anything is touched.
    for (const auto& failure : plan.failures) fail(ToolError(ExitStatus::PhoneFailed, failure.message), failure.source);

    for (const auto& item : plan.items) {
        try {
            // The skip test also runs in dry runs, so "would skip" lines honour -n and -u; with
            // checksum on, this means hashing even in a dry run.
            const auto skip = item.folder ? std::nullopt : SkipReason(library, direction, item, settings);
            if (settings.dryRun) {
                if (lines) fmt::print("{}\n", skip ? fmt::format("would skip {} ({})", item.from, *skip) : DryRunLine(item));
                continue;
            }
            if (item.folder) {
                CreateFolder(library, direction, item.to);
            } else if (skip) {
                // A skipped file still moves the bar by its full planned size, so the byte total
                // reaches its end.
                progress.fileDone(item.size);
                say(fmt::format("skipped {} ({})", item.from, *skip));
                summary["skipped"].push_back({{"from", item.from}, {"to", item.to}, {"reason", *skip}});
            } else {
                uint64_t bytes = 0;
                const std::string line = CopyFile(library, direction, item, progress, settings.checks, bytes);
                if (direction == Direction::FromPhone) copied = item.to;
                // Unlike skipped or failed files, no size is passed here; the bar was handed to
                // the copy itself.
                progress.fileDone();
                say(line);
                summary["copied"].push_back({{"from", item.from}, {"to", item.to}, {"bytes", bytes}});
                // The running byte total is read back from the JSON value and written again after
                // each file.
                summary["bytes"] = summary["bytes"].get<uint64_t>() + bytes;
                ++copiedFiles;
            }
        } catch (const ToolError& error) {
            // Ctrl-C is never folded into the failure list, even without fail-fast.
            if (error.status == ExitStatus::Interrupted) throw;
            // A phone that went away is said once, not once for each file left.
            if (PhoneWrite_PhoneGone(library))
                throw ToolError(ExitStatus::PhoneFailed,
                                fmt::format("{}; the phone went away: {} of {} files copied, the rest not tried", error.what(),
                                            copiedFiles, plan.files));
            // A failed folder was not in plan.files, so it raises the total; a failed file was
            // already counted and only moves the bar by its size.
            if (item.folder) ++total;
            else progress.fileDone(item.size);
            // Folders are named by where they were to be made, files by their source.
            fail(error, item.folder ? item.to : item.from);
        }
    }
    progress.finish();
    // Only gets set copied, so puts never flush.
    if (copied && settings.flush) {
        // A flush that fails is told, but never in place of the summary of the files that failed.
        try {
            FlushLocalDisk(*copied);
        } catch (const ToolError& error) {
            // With no other failure, the flush error becomes the run's error; otherwise it is
            // printed and the summary below is thrown.
            if (failed.empty()) throw;
            progress.say(fmt::format("corvane: {}", error.what()), true);
        }
    }
    // The JSON is printed before the failure summary is thrown, so a partial run still reports
    // what it copied.
    if (settings.json && !settings.dryRun) PrintJson(summary);
    if (!failed.empty()) throw ToolError(ExitStatus::PhoneFailed, Summary(direction, failed, total));
}
