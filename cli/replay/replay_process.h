// What a replay needs from the system: a temporary file for the virtual
// library's report, an environment variable for this process and its
// children, and the tool itself run again on a command. One implementation
// per system (replay_process_posix.cpp, replay_process_windows.cpp).
#pragma once

#include <string>
#include <vector>

// A new, empty temporary file's path; empty if none could be made.
std::string ReplayProcess_TemporaryFile();
void ReplayProcess_SetEnvironment(const char* name, const std::string& value);
// Runs this program again with `arguments` (without the program's name) and
// waits for it; its exit status, or -1 if it could not be started.
int ReplayProcess_RunSelf(const std::vector<std::string>& arguments);
