// The tool's manual page and shell completion, generated from its own command
// tree (the commands, their options and help texts), so that they always
// describe the tool as built.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// The manual page corvane(1) in roff: the tool's help, then each command's.
std::string Manual_ManPage(const CLI::App& app, const std::string& version);

// A bash completion script for the tool: commands, subcommands and options;
// files where a command takes an argument.
std::string Manual_BashCompletion(const CLI::App& app);

// Adds the hidden flags --man-page and --bash-completion, which print the
// above on stdout and end the parse successfully (the build writes them into
// the packages).
void Manual_AddFlags(CLI::App& app, const std::string& version);
