// A batch: the tool's commands read from a file or standard input, one a
// line, run on one session. Blank lines and '#' comments are skipped. It stops
// at the first command that fails unless told to keep going (Ctrl-C always
// stops it); its status is that of the first command that failed, else 0.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "session/command_line.h"

// Why a line is refused before it is split: a control byte in it (a NUL
// would cut a word short, so "rm /a/x.mp3<NUL>.bak" would remove /a/x.mp3),
// tabs aside; none for a line that may run. A line's closing carriage return
// is taken off before.
std::optional<std::string> Batch_LineFault(const std::string& line);

// A line with a fault is refused with its number, as a command that failed
// with a usage error.
int Batch_Run(std::istream& input, const std::string& name, const GlobalOptions& global,
              AddCommandsFunction addCommands, bool keepGoing);
