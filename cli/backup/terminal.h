// Whether stdout or stderr is a terminal (progress lines and waiting notices
// are shown only there), or stdin (a question is asked only there), on POSIX
// systems and on Windows; and the tool's yes-or-no question.
#pragma once

#include <string>

bool Terminal_StdoutIsTerminal();
bool Terminal_StderrIsTerminal();
bool Terminal_StdinIsTerminal();

// Prints `question` followed by " [y/N] " and reads a line: true for "y",
// "Y" or "yes"; anything else, or no line, is no.
bool Terminal_Confirm(const std::string& question);
