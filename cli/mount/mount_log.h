// The mount's log: one line for each fault of its own (an exception in a FUSE
// operation), so that the mount answers EIO and keeps serving, and the fault
// is not lost. The lines go to the file of `-o log=FILE`, or else to the
// system log (the journal) and, in the foreground, to stderr too.
#pragma once

#include <string>

// Where the lines go from now on: `file` (appended to), or the system log when
// empty; `alsoStderr` copies each line to stderr (a foreground mount).
void MountLog_Open(const std::string& file, bool alsoStderr);
// One line: "OPERATION PATH: WHAT".
void MountLog_Fault(const char* operation, const char* path, const char* what);
