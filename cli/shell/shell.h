// The interactive shell: a prompt showing the current folder on the phone,
// the tool's commands run on one connection, the phone's connects and
// disconnects shown as they happen, line editing, history and completion of
// commands and phone paths.
#pragma once

#include "session/command_line.h"

// Runs until exit, quit or end of input; returns the last command's status.
int Shell_Run(const GlobalOptions& global, AddCommandsFunction addCommands);
