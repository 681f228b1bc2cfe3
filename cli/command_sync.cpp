// sync SOURCE DESTINATION: one side a phone folder written "phone:PATH", the
// other a local folder; the destination made to hold what the source holds.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "session/phone_paths.h"
#include "sync/sync_run.h"

namespace {

constexpr std::string_view PHONE_PREFIX = "phone:";
// Copied into the options before parsing (see AddSyncCommand), so --retries overrides it; it
// matches the "default 2" in the help.
constexpr unsigned DEFAULT_RETRIES = 2;

struct SyncCommand {
    std::string source;
    std::string destination;
    SyncOptions options;
    bool noVerify = false;
};

// Only a literal prefix test: "phone:/a/" is on the phone, "./phone:x" is local.
bool OnPhone(const std::string& path) { return path.starts_with(PHONE_PREFIX); }

// The phone folder as typed after "phone:", made absolute; no closing '/'.
std::string PhoneFolder(const std::string& typed) {
    // The prefix is stripped before the path is resolved, and the closing slash is removed so the
    // root has one form.
    const std::string path = PhonePath_WithoutClosingSlash(Session_PhonePath(typed.substr(PHONE_PREFIX.size())));
    // "/" is rejected because a sync needs a folder inside a volume.
    if (path == "/") throw InputError("sync: / holds only the volumes; name a folder like phone:/a/");
    return path;
}

void RunSync(const GlobalOptions& global, SyncCommand& command) {
    SyncOptions& options = command.options;
    // True when both sides are on the phone or both are local, which is the only way to get here
    // without exactly one phone side.
    if (OnPhone(command.source) == OnPhone(command.destination))
        throw InputError("sync: one side must be a phone folder, written phone:PATH (phone:/a/mobile/audio), and the "
                         "other a local folder");
    // The side that carries the prefix sets the direction: a phone destination means ToPhone,
    // otherwise FromPhone.
    options.direction = OnPhone(command.destination) ? Direction::ToPhone : Direction::FromPhone;
    const bool toPhone = options.direction == Direction::ToPhone;
    options.phoneRoot = PhoneFolder(toPhone ? command.destination : command.source);
    // The local root is the other side, used as typed.
    options.localRoot = toPhone ? command.source : command.destination;
    // Verification is on unless --no-verify is given.
    options.verify = !command.noVerify;
    Sync_Run(ConnectPhone(global), options);
}

}  // namespace

void AddSyncCommand(CLI::App& app, const GlobalOptions& global) {
    auto sync = std::make_shared<SyncCommand>();
    // Set before parsing so that a given --retries replaces it.
    sync->options.retries = DEFAULT_RETRIES;
    CLI::App* command = AddCommand(app, "sync",
                                   "Make a folder hold what another holds, copying only what is missing or differs "
                                   "(one side on the phone, written phone:PATH)");
    command->add_option("SOURCE", sync->source, "The folder copied from (local, or phone:PATH)")->required();
    command->add_option("DESTINATION", sync->destination, "The folder copied to (phone:PATH, or local)")->required();
    command->add_flag("--checksum", sync->options.rules.checksum,
                      "Compare files of the same size by content (the phone's read), whatever the last sync recorded");
    command->add_flag("--delete", sync->options.rules.deleteExtra,
                      "Delete at the destination what the source no longer has (the count said first)");
    command->add_option("--exclude", sync->options.excludes,
                        "Leave out names matching PATTERN (again for more; '*' and '?' within a name; with '/', a path from the top)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    command->add_flag("--dry-run", sync->options.dryRun, "Say what would be copied and deleted; change nothing");
    command->add_option("--retries", sync->options.retries, "Times a file that fails is tried again (default 2)")
        ->check(CLI::Range(0, 100));
    command->add_flag("--no-verify", sync->noVerify, "Do not read each copy back to compare it");
    command->add_flag("-q,--quiet", sync->options.quiet, "Say nothing but errors");
    command->add_flag("--json", sync->options.json,
                      "Print a JSON summary: copied [{path, reason, bytes}], deleted, unchanged, kept, excluded, "
                      "failed [{path, error}], bytes");
    command->callback([&global, sync] { RunSync(global, *sync); });
}
