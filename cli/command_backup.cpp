// backup DIR [--volumes a,c] [--verify], restore DIR [--dry-run].
#include <memory>

#include <fmt/core.h>

#include "backup/modem_sides.h"
#include "backup/phone_backup.h"
#include "commands.h"
#include "exit_status.h"
#include "volumes.h"

namespace {

struct BackupOptions {
    std::string folder;
    std::vector<std::string> volumes;
    bool verify = false;
    bool noContacts = false;
};

struct RestoreOptions {
    std::string folder;
    bool dryRun = false;
    bool contacts = false;
};

void RunBackup(const GlobalOptions& global, const BackupOptions& options) {
    PhoneBackupOptions backup;
    backup.folder = options.folder;
    for (const auto& volume : options.volumes) backup.volumes.push_back(Volume_Normalize(volume));
    backup.verify = options.verify;
    PhoneBackup_Run([&global]() -> const CorvaneLibrary& { return ConnectPhone(global); }, backup);
    if (!options.noContacts) ModemSides_Save(global, options.folder);
}

void RunRestore(const GlobalOptions& global, const RestoreOptions& options) {
    const PhoneRestoreSummary summary = PhoneRestore_Run([&global]() -> const CorvaneLibrary& { return ConnectPhone(global); }, options.folder, options.dryRun);
    ContactsOffer offer;
    offer.import = options.contacts;
    offer.dryRun = options.dryRun;
    offer.restored = summary.failed == 0;
    ModemSides_OfferImport(global, options.folder, offer);
    if (summary.failed > 0)
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("restore: {} file{} not restored", summary.failed, summary.failed == 1 ? "" : "s"));
}

}  // namespace

void AddBackupCommands(CLI::App& app, const GlobalOptions& global) {
    auto backup = std::make_shared<BackupOptions>();
    CLI::App* backupCommand = AddCommand(app, "backup", "Mirror the phone's files into a folder, with a manifest");
    backupCommand->add_option("DIR", backup->folder, "The backup folder (made when absent)")->required();
    backupCommand->add_option("--volumes", backup->volumes, "Only these volumes (\"a,c\"; default: all)")->delimiter(',');
    backupCommand->add_flag("--verify", backup->verify, "Fetch every file again, not only those whose size or "
                                                        "attributes changed");
    backupCommand->add_flag("--no-contacts", backup->noContacts,
                            "Do not save the phone book and messages (they are read in the phone's modem mode)");
    backupCommand->footer("Files go to DIR/a/..., DIR/c/... as on the phone; DIR/manifest.json lists path, size,\n"
                          "attributes and SHA-256. A rerun fetches what changed and goes on after an interruption.\n"
                          "The phone book and messages go to DIR/contacts.vcf and DIR/messages.json.\n"
                          "Example: corvane backup phone-2026-12-13 --volumes a");
    backupCommand->callback([&global, backup] { RunBackup(global, *backup); });

    auto restore = std::make_shared<RestoreOptions>();
    CLI::App* restoreCommand =
        AddCommand(app, "restore", "Put back the backed-up files that are missing on the phone or differ");
    restoreCommand->add_option("DIR", restore->folder, "A folder made by corvane backup")->required();
    restoreCommand->add_flag("--dry-run", restore->dryRun, "Tell which files would be put back; write nothing");
    restoreCommand->add_flag("--contacts,--yes", restore->contacts,
                             "Put the backup's contacts into free slots of the phone book without asking");
    restoreCommand->footer("Each file put back is read back and compared with its SHA-256.\n"
                           "When the backup holds contacts, restore asks (on a terminal) whether to import them\n"
                           "into free slots of the phone book, as corvane contacts import does.\n"
                           "Example: corvane restore phone-2026-12-13 --dry-run");
    restoreCommand->callback([&global, restore] { RunRestore(global, *restore); });
}
