// The virtual library's PC when it replays a capture (CORVANE_VIRTUAL_REPLAY):
// the phone's interfaces as the virtual phone shows them in command mode, with
// a ReplayPhone behind the command interface.
#pragma once

#include <string>

#include "platform/virtual/virtual_pc.h"

// Reads the capture and builds the PC; lives until the process ends. The
// replay's report (ReplayReport) is written to `reportPath`, when one is
// given, after every command; without one, a divergence is told on stderr. A
// capture that cannot be read is told on stderr (and in the report), and no
// phone is plugged in.
vpc::VirtualPc* ReplayRig_Create(const vpc::PcOptions& options, const std::string& capturePath,
                                 const std::string& reportPath);
