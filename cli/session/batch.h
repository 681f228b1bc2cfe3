// A batch: the tool's commands read from a file or standard input, one a
// line, run on one session. Blank lines and '#' comments are skipped. It stops
// at the first command that fails unless told to keep going (Ctrl-C always
// stops it); its status is that of the first command that failed, else 0.
#pragma once

#include <istream>
#include <string>

#include "session/command_line.h"

// A line with a fault (Batch_LineFault) is refused with its number, as a
// command that failed with a usage error; a line's closing carriage return is
// taken off first.
int Batch_Run(std::istream& input, const std::string& name, const GlobalOptions& global,
              AddCommandsFunction addCommands, bool keepGoing);
