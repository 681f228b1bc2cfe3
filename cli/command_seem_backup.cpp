// seem backup [RANGE...] DIR, seem restore DIR [RANGE...] [--dry-run],
// seem diff A B.
#include <memory>

#include <fmt/core.h>

#include "backup/seem_backup.h"
#include "backup/seem_diff.h"
#include "commands.h"
#include "exit_status.h"
#include "seem_maps/map_lookup.h"

namespace {

// Shared by the backup and restore footers, so both commands describe ranges in the same words;
// the text is only help, and the parsing is done by SeemRange_ParseAll.
constexpr const char* RANGE_HELP =
    "RANGE is hex, as in the files' names: SSSS (a whole seem: its records from 0001 until the phone\n"
    "refuses one), SSSS-TTTT (whole seems), SSSS_RRRR (one record) or SSSS_RRRR-QQQQ (records of a seem).\n";

// A single vector takes every positional word because the folder comes last. RunBackup splits off
// the last word as DIR, and the option is required, so the vector holds at least one word when the
// callback runs.
struct BackupOptions {
    std::vector<std::string> words;  // RANGE... DIR
};

// Here the folder comes first: RunRestore takes front() as DIR and the remaining words as ranges,
// so "restore DIR" alone passes an empty range list.
struct RestoreOptions {
    std::vector<std::string> words;  // DIR RANGE...
    bool dryRun = false;
};

struct DiffOptions {
    std::string a, b;
    std::string map;
};

// The phone is waited for only once the arguments and the folder are good.
ConnectPhoneFunction Connector(const GlobalOptions& global) {
    // The lambda captures global by reference, so the GlobalOptions object must outlive the
    // returned function; ConnectPhone runs only when the callee invokes it.
    return [&global]() -> const CorvaneLibrary& { return ConnectPhone(global); };
}

void RunBackup(const GlobalOptions& global, const BackupOptions& options) {
    // Every word but the last. For example, {"0032", "0108-010f", "out"} gives the ranges {"0032",
    // "0108-010f"} and the folder "out"; "backup out" alone gives an empty list.
    std::vector<std::string> ranges(options.words.begin(), options.words.end() - 1);
    // The ranges are parsed here, before SeemBackup_Run receives the connector.
    const auto parsed = SeemRange_ParseAll(ranges, "seem backup");
    SeemBackup_Run(Connector(global), parsed, options.words.back());
}

void RunRestore(const GlobalOptions& global, const RestoreOptions& options) {
    std::vector<std::string> ranges(options.words.begin() + 1, options.words.end());
    const auto parsed = SeemRange_ParseAll(ranges, "seem restore");
    const SeemRestoreSummary summary = SeemRestore_Run(Connector(global), options.words.front(), parsed,
                                                       options.dryRun);
    // Record failures come back as a count in the summary, not as an exception. Any failure
    // becomes the PhoneFailed exit status after the whole restore has run, and the count picks the
    // plural: 3 gives "3 records not restored", 1 gives "1 record not restored".
    if (summary.failed > 0)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem restore: {} record{} not restored", summary.failed,
                                                             summary.failed == 1 ? "" : "s"));
}

}  // namespace

void AddSeemBackupCommands(CLI::App& seem, const GlobalOptions& global) {
    // The options sit in a shared_ptr because CLI11 fills backup->words at parse time and the
    // callback reads them later. The callback outlives this function and holds its own copy of the
    // pointer.
    auto backup = std::make_shared<BackupOptions>();
    CLI::App* backupCommand = AddCommand(seem, "backup", "Save seem records into a folder, one file per record");
    backupCommand->add_option("[RANGE...] DIR", backup->words, "Seems and records to save (default: every seem), "
                                                               "then the folder")
        ->required();
    backupCommand->footer(std::string(RANGE_HELP) +
                          "Each record goes to DIR/SSSS_RRRR.seem; DIR/manifest.json lists seem, record, size,\n"
                          "SHA-256 and time. Run again to go on after an interruption: saved records are skipped.\n"
                          "Example: corvane seem backup 0032 0108-010f seems-2026-12-13");
    backupCommand->callback([&global, backup] { RunBackup(global, *backup); });

    auto restore = std::make_shared<RestoreOptions>();
    CLI::App* restoreCommand =
        AddCommand(seem, "restore", "Write back the saved records that differ on the phone, verifying each");
    restoreCommand->add_option("DIR [RANGE...]", restore->words, "The backup folder, then the records to restore "
                                                                 "(default: all)")
        ->required();
    restoreCommand->add_flag("--dry-run", restore->dryRun, "Tell which records would be written; write nothing");
    restoreCommand->footer(std::string(RANGE_HELP) + "Example: corvane seem restore seems-2026-12-13 0032 --dry-run");
    restoreCommand->callback([&global, restore] { RunRestore(global, *restore); });

    auto diff = std::make_shared<DiffOptions>();
    CLI::App* diffCommand = AddCommand(seem, "diff", "Show the records that differ between two seem backups, or a "
                                                     "backup and the phone");
    diffCommand->add_option("A", diff->a, "A backup folder, or \"phone\"")->required();
    diffCommand->add_option("B", diff->b, "A backup folder, or \"phone\"")->required();
    diffCommand->add_option("--map", diff->map, "A seem map file, or the name of a map found (default: every map found)");
    diffCommand->footer("Each record that differs, then each run of changed bytes: offset, old bytes -> new bytes,\n"
                        "then the fields that differ where a seem map names them.\n"
                        "Example: corvane seem diff seems-2026-12-13 phone");
    // The maps are chosen and their warnings printed to standard error before the diff runs.
    // Warnings do not stop the command; the diff goes on with whatever maps were returned.
    diffCommand->callback([&global, diff] {
        std::vector<std::string> warnings;
        const std::vector<SeemMap> maps = SeemMaps_Choose(diff->map, warnings);
        for (const std::string& warning : warnings) fmt::print(stderr, "corvane: {}\n", warning);
        SeemDiff_Run(Connector(global), diff->a, diff->b, maps);
    });
}
