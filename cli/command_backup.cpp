// backup DIR [--volumes a,c] [--verify] [--json], restore DIR [--dry-run] [--json].
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "backup/modem_sides.h"
#include "backup/phone_backup.h"
#include "backup/phone_manifest.h"
#include "commands.h"
#include "exit_status.h"
#include "json_output.h"
#include "volumes.h"

namespace {

// Filled by the backup command's options; noContacts skips saving the phone book and messages.
struct BackupOptions {
    std::string folder;
    std::vector<std::string> volumes;
    bool verify = false;
    bool noContacts = false;
    bool json = false;
};

struct RestoreOptions {
    std::string folder;
    bool dryRun = false;
    bool contacts = false;
    bool json = false;
};

// The shape of put's, get's and sync's summaries: what was copied with its
// bytes, counts of what was left, what failed and why, the bytes moved.
nlohmann::json BackupJson(const std::string& folder, const PhoneBackupSummary& summary,
                          const std::optional<ModemSidesSaved>& sides) {
    nlohmann::json fetched = nlohmann::json::array(), failed = nlohmann::json::array();
    for (const auto& file : summary.fetched) fetched.push_back({{"path", file.path}, {"bytes", file.bytes}});
    // Each skipped path appears under failed with one fixed error text.
    for (const auto& path : summary.skipped) failed.push_back({{"path", path}, {"error", "not a path that can be saved"}});
    // complete is true only when no path was skipped.
    nlohmann::json document = {{"operation", "backup"},        {"folder", folder},
                               {"complete", summary.skipped.empty()}, {"fetched", fetched},
                               {"unchanged", summary.unchanged}, {"failed", failed},
                               {"bytes", summary.bytes}};
    // The contacts and messages entries appear only when ModemSides_Save ran.
    if (sides) {
        document["contacts"] = {{"file", CONTACTS_FILE}, {"count", sides->contacts}};
        document["messages"] = {{"file", MESSAGES_FILE}, {"count", sides->messages}};
    }
    return document;
}

void RunBackup(const GlobalOptions& global, const BackupOptions& options) {
    PhoneBackupOptions backup;
    backup.folder = options.folder;
    for (const auto& volume : options.volumes) backup.volumes.push_back(Volume_Normalize(volume));
    backup.verify = options.verify;
    // --json makes the backup quiet, since standard output carries the JSON document.
    backup.quiet = options.json;
    const PhoneBackupSummary summary =
        PhoneBackup_Run([&global]() -> const CorvaneLibrary& { return ConnectPhone(global); }, backup);
    // A backup that could not save a path says so before the phone book is read.
    std::optional<ModemSidesSaved> sides;
    // The phone book and messages are saved only when every path was saved and --no-contacts was
    // not given.
    if (summary.skipped.empty() && !options.noContacts) sides = ModemSides_Save(global, options.folder, options.json);
    // The summary is printed before PhoneBackup_RequireComplete, so an incomplete backup still
    // prints its JSON and then fails.
    if (options.json) PrintJson(BackupJson(options.folder, summary, sides));
    PhoneBackup_RequireComplete(summary);
}

// `detail` names the second key: "reason" for written items, "error" for failed ones.
nlohmann::json RestoreItems(const std::vector<PhoneRestoreItem>& items, const char* detail) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) list.push_back({{"path", item.path}, {detail, item.detail}});
    return list;
}

void RunRestore(const GlobalOptions& global, const RestoreOptions& options) {
    const PhoneRestoreSummary summary = PhoneRestore_Run(
        [&global]() -> const CorvaneLibrary& { return ConnectPhone(global); }, options.folder, options.dryRun, options.json);
    // JSON mode makes no contacts offer, as the import would print on standard output.
    if (options.json) {
        PrintJson({{"operation", "restore"},
                   {"folder", options.folder},
                   {"dry_run", options.dryRun},
                   {"written", RestoreItems(summary.writtenItems, "reason")},
                   {"unchanged", summary.unchanged},
                   {"failed", RestoreItems(summary.failedItems, "error")}});
    } else {
        ContactsOffer offer;
        offer.import = options.contacts;
        offer.dryRun = options.dryRun;
        // The offer is told whether every file was restored.
        offer.restored = summary.failed == 0;
        ModemSides_OfferImport(global, options.folder, offer);
    }
    // The error comes only after the summary or the offer, so those still run when files failed.
    if (summary.failed > 0)
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("restore: {} file{} not restored", summary.failed, summary.failed == 1 ? "" : "s"));
}

}  // namespace

void AddBackupCommands(CLI::App& app, const GlobalOptions& global) {
    // The options live in a shared_ptr that the callback holds, so the parser's bindings stay
    // valid after this function returns.
    auto backup = std::make_shared<BackupOptions>();
    CLI::App* backupCommand = AddCommand(app, "backup", "Mirror the phone's files into a folder, with a manifest");
    backupCommand->add_option("DIR", backup->folder, "The backup folder (made when absent)")->required();
    // The comma delimiter splits "a,c" into two volumes.
    backupCommand->add_option("--volumes", backup->volumes, "Only these volumes (\"a,c\"; default: all)")->delimiter(',');
    backupCommand->add_flag("--verify", backup->verify, "Fetch every file again, not only those whose size or "
                                                        "attributes changed");
    backupCommand->add_flag("--no-contacts", backup->noContacts,
                            "Do not save the phone book and messages (they are read in the phone's modem mode)");
    backupCommand->add_flag("--json", backup->json,
                            "Print a JSON summary: folder, complete, fetched [{path, bytes}], unchanged, failed "
                            "[{path, error}], bytes, contacts and messages {file, count}");
    backupCommand->footer("Files go to DIR/a/..., DIR/c/... as on the phone; DIR/manifest.json lists path, size,\n"
                          "attributes and SHA-256. A rerun fetches what changed and goes on after an interruption.\n"
                          "The phone book and messages go to DIR/contacts.vcf and DIR/messages.json.\n"
                          "Example: corvane backup phone-2026-12-13 --volumes a");
    // `global` is captured by reference and must outlive the app that runs the callback.
    backupCommand->callback([&global, backup] { RunBackup(global, *backup); });

    auto restore = std::make_shared<RestoreOptions>();
    CLI::App* restoreCommand =
        AddCommand(app, "restore", "Put back the backed-up files that are missing on the phone or differ");
    restoreCommand->add_option("DIR", restore->folder, "A folder made by corvane backup")->required();
    restoreCommand->add_flag("--dry-run", restore->dryRun, "Tell which files would be put back; write nothing");
    // --yes is a second name for --contacts.
    auto* contacts = restoreCommand->add_flag("--contacts,--yes", restore->contacts,
                                              "Put the backup's contacts into free slots of the phone book without asking");
    // The import talks on standard output, which --json keeps for its one document.
    restoreCommand
        ->add_flag("--json", restore->json,
                   "Print a JSON summary: folder, dry_run, written [{path, reason}], unchanged, failed "
                   "[{path, error}]")
        ->excludes(contacts);
    restoreCommand->footer("Each file put back is read back and compared with its SHA-256.\n"
                           "When the backup holds contacts, restore asks (on a terminal) whether to import them\n"
                           "into free slots of the phone book, as corvane contacts import does.\n"
                           "Example: corvane restore phone-2026-12-13 --dry-run");
    // Runs only after parsing has filled `restore`.
    restoreCommand->callback([&global, restore] { RunRestore(global, *restore); });
}
