// corvane: the phone's file system, seems, commands and modes from a terminal,
// through the Corvane library loaded at run time.
#include <cstdio>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "interrupt.h"
#include "linux_only.h"
#include "manual/manual.h"

namespace {

// Top-level help text; the library names come from build-time macros.
constexpr const char* DESCRIPTION =
    "corvane: talk to a Motorola P2K phone through the Corvane library.\n"
    "Loads " CORVANE_REAL_LIBRARY ", or " CORVANE_VIRTUAL_LIBRARY " (a virtual phone) with --virtual or when\n"
    "CORVANE_VIRTUAL_PHONE names the folder the virtual phone keeps its files and seems in.\n"
    "Exit status: 0 done, 1 the phone refused or failed an operation, 2 wrong usage,\n"
    "3 no phone within the wait, 4 no library, 130 interrupted.";

// These options belong to the top command and fill the one GlobalOptions object that main hands to
// every command's registration.
void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
    app.add_flag("--virtual", global.virtualPhone, "Use the virtual phone (libcorvane-virtual)");
    app.add_option("--library", global.library, "Load the library from PATH");
    app.add_option("--wait", global.waitSeconds, "Seconds to wait for the phone")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--port", global.port, "Serial port of the phone's modem (SetCOMPort)");
}

// stdout is flushed first so that the command's output comes before the error when both go to the
// same terminal. An empty message returns the status with nothing printed.
int Fail(ExitStatus status, const std::string& message) {
    std::fflush(stdout);
    if (message.empty()) return static_cast<int>(status);
    fmt::print(stderr, "corvane: {}\n", message);
    if (status == ExitStatus::Usage) fmt::print(stderr, "Run with --help for more information.\n");
    return static_cast<int>(status);
}

}  // namespace

// Gives every command the same --help wording; AddLinuxOnlyCommand builds its commands through
// this too.
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description) {
    CLI::App* command = app.add_subcommand(name, description);
    command->set_help_flag("--help", "Show this command's help");
    return command;
}

int main(int argc, char** argv) {
    CLI::App app(DESCRIPTION, "corvane");
    // Phone paths begin with '/': never options, not even on Windows.
    app.allow_windows_style_options(false);
    app.set_help_flag("--help", "Show the commands and options");
    app.set_version_flag("--version", "corvane " CORVANE_VERSION, "Show the version and exit");
    // Exactly one command must follow, so a bare corvane is a usage error. The hidden manual flags
    // get past this by throwing CLI::Success while parsing.
    app.require_subcommand(1);
    GlobalOptions global;
    AddGlobalOptions(app, global);
    AddToolCommands(app, global);
    AddSessionCommands(app, global);
#ifdef CORVANE_HAVE_MOUNT
    AddMountCommands(app, global);
#elif defined(_WIN32)
    // Without FUSE support, Windows still lists mount, which then explains itself when run. Other
    // systems without it leave the command out.
    AddLinuxOnlyCommand(app, "mount", "Show the phone's volumes as a folder (FUSE)");
#endif
    // The tool's own only: a replay runs the tool again, not a session line.
    AddReplayCommand(app, global);
    AddServeCommand(app, global);
    Manual_AddFlags(app, CORVANE_VERSION);

    // Installed before parsing because commands run as callbacks inside parse, and the AT channel
    // polls Interrupt_Requested between reads.
    Interrupt_Install();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help, version or parse message. It returns 0 for --help, --version
        // and the Success thrown by the manual flags, and that stays 0; any other parse error
        // becomes status 2.
        const int shown = app.exit(error);
        return shown == 0 ? 0 : static_cast<int>(ExitStatus::Usage);
    } catch (const InputError& error) {
        std::fflush(stdout);
        fmt::print(stderr, "corvane: {}\n", error.what());
        return static_cast<int>(error.status);
    } catch (const ToolError& error) {
        return Fail(error.status, error.what());
    }
    std::fflush(stdout);
    return 0;
}

// Commands are registered in the order they appear in --help, and in the manual and completion,
// which walk the same tree.
void AddToolCommands(CLI::App& app, const GlobalOptions& global) {
    AddStatusCommands(app, global);
    AddListCommand(app, global);
    AddTransferCommands(app, global);
    AddManageCommands(app, global);
    AddSyncCommand(app, global);
    AddMoveCommand(app, global);
    AddSeemCommands(app, global);
    AddRawCommand(app, global);
    AddControlCommands(app, global);
    AddWatchCommand(app, global);
    AddDoctorCommand(app);
    AddBackupCommands(app, global);
    AddContactsCommands(app, global);
    AddMessagesCommands(app, global);
}
