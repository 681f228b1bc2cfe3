// One of the tool's commands run on the session from its words, as the shell
// and a batch run them: a fresh set of the tool's commands parses the words
// (so that nothing one command was given stays for the next), the command
// runs, and its failure is printed as the tool prints it. The process goes on.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "session/session.h"

// Registers the commands a session line may use.
using AddCommandsFunction = void (*)(CLI::App& app, const GlobalOptions& global);

// Runs the command; returns its exit status (0 done, as the tool's).
int Session_RunCommand(const std::vector<std::string>& words, const GlobalOptions& global,
                       AddCommandsFunction addCommands);
// The names of the commands `addCommands` registers, sorted.
std::vector<std::string> Session_CommandNames(const GlobalOptions& global, AddCommandsFunction addCommands);
// The commands' help: what "help" shows in a session.
std::string Session_CommandHelp(const GlobalOptions& global, AddCommandsFunction addCommands);
// cd [FOLDER] and pwd: the session's current folder on the phone.
void AddFolderCommands(CLI::App& app, const GlobalOptions& global);
