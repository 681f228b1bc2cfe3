/*
 * Builds a fresh CLI11 app from the registering function each time it is needed, and parses a
 * command's words with it so that the matching subcommand's callback runs. Parse errors and
 * ToolError become exit statuses. Listing the names and printing help build their own app in the
 * same way, so no call shares parsed values with another. The folder commands keep their option
 * value in a shared string that the callback captures, so the value outlives the registering call.
 */
#include "session/command_line.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "exit_status.h"
#include "interrupt.h"

namespace {

constexpr const char* SESSION_DESCRIPTION = "Commands (each takes --help):";

std::unique_ptr<CLI::App> SessionApp(const GlobalOptions& global, AddCommandsFunction addCommands) {
    auto app = std::make_unique<CLI::App>(SESSION_DESCRIPTION, "");
    app->set_help_flag("--help", "Show the commands");
    // Exactly one subcommand is required, so a line that names none, or names two, is a parse
    // error.
    app->require_subcommand(1);
    addCommands(*app, global);
    return app;
}

int Report(ExitStatus status, const std::string& message) {
    // Flushing stdout first makes the command's earlier output appear before its error on stderr.
    std::fflush(stdout);
    fmt::print(stderr, "corvane: {}\n", message);
    return static_cast<int>(status);
}

}  // namespace

int Session_RunCommand(const std::vector<std::string>& words, const GlobalOptions& global,
                       AddCommandsFunction addCommands) {
    auto app = SessionApp(global, addCommands);
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    // Runs before parse, because CLI11's parse also runs the chosen command's callback.
    Interrupt_Clear();
    try {
        app->parse(reversed);
    } catch (const CLI::ParseError& error) {
        // CLI11's exit prints the error or the help and returns its code. A --help request returns
        // 0 and stays 0; every other parse error becomes the usage status.
        const int shown = app->exit(error);
        return shown == 0 ? 0 : static_cast<int>(ExitStatus::Usage);
    } catch (const ToolError& error) {
        return Report(error.status, error.what());
    }
    std::fflush(stdout);
    return 0;
}

std::vector<std::string> Session_CommandNames(const GlobalOptions& global, AddCommandsFunction addCommands) {
    auto app = SessionApp(global, addCommands);
    std::vector<std::string> names;
    // An empty filter makes get_subcommands return every registered subcommand.
    for (const CLI::App* command : app->get_subcommands({})) names.push_back(command->get_name());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Session_CommandHelp(const GlobalOptions& global, AddCommandsFunction addCommands) {
    return SessionApp(global, addCommands)->help();
}

void AddFolderCommands(CLI::App& app, const GlobalOptions& global) {
    // The shared_ptr keeps FOLDER alive as long as the callback's copy exists. When FOLDER is
    // omitted the string stays empty, and Session_ChangeFolder takes that as "/". The callback
    // holds `global` by reference, so `global` must outlive the app.
    auto folder = std::make_shared<std::string>();
    CLI::App* cd = app.add_subcommand("cd", "Change the current folder on the phone (none: back to /)");
    cd->set_help_flag("--help", "Show this command's help");
    cd->add_option("FOLDER", *folder, "Folder on the phone, absolute or relative (.. goes up)");
    cd->callback([&global, folder] { Session_ChangeFolder(global, *folder); });

    CLI::App* pwd = app.add_subcommand("pwd", "Show the current folder on the phone");
    pwd->set_help_flag("--help", "Show this command's help");
    pwd->callback([] { fmt::print("{}\n", Session_CurrentFolder()); });
}
