// Replaying a USB capture against the virtual library, whose phone then
// answers from the capture (CORVANE_VIRTUAL_REPLAY): a command of the tool
// run in a process of its own, or the capture's own commands sent one by one.
#pragma once

#include <string>
#include <vector>

#include "session/session.h"

struct ReplayOptions {
    std::string capture;
    std::vector<std::string> command;  // empty: the capture's own commands
};

// Runs the replay and tells how far it went; throws ToolError when the
// capture cannot be read, the command failed, or the library diverged from
// the capture.
void Replay_Run(const GlobalOptions& global, const ReplayOptions& options);
