// A stretch of work in the phone's modem mode: the phone is taken there from
// command mode (Mode_SwitchToAT), its modem port found (or taken from --port)
// and opened, the work done over AT commands, the port closed and the phone
// handed back to the library's watcher (Mode_SwitchToP2K), which brings it
// back to command mode. The hand-back happens on every way out: success, a
// failure, Ctrl-C; the tool then waits for the phone to be connected again,
// so that the next command finds it as before (a second Ctrl-C stops that wait).
#pragma once

#include <functional>
#include <string>

#include "modem/at_channel.h"
#include "session/session.h"

// `what` names the work for the user ("reading the phone book").
void ModemSession_Run(const GlobalOptions& global, const std::string& what,
                      const std::function<void(AtChannel&)>& work);

// Writes `bytes` to `path` whole (beside it first, then renamed into place),
// or to standard output for "-". Throws ToolError naming the local disk.
void ModemSession_WriteFile(const std::string& path, const std::string& bytes, const std::string& operation);
// Reads a local file of at most `maxBytes`; throws InputError.
std::string ModemSession_ReadFile(const std::string& path, size_t maxBytes);
