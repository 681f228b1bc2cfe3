#include "backup/terminal.h"

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
bool Terminal_StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
#else
#include <unistd.h>
bool Terminal_StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
#endif
