// A command that exists on Linux only (the doctor, the mount), as the tool
// on another system shows it: listed, and saying so when run.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

void AddLinuxOnlyCommand(CLI::App& app, const std::string& name, const std::string& description);
