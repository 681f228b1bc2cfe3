// Whether stdout or stderr is a terminal (progress lines and waiting notices
// are shown only there), on POSIX systems and on Windows.
#pragma once

bool Terminal_StdoutIsTerminal();
bool Terminal_StderrIsTerminal();
