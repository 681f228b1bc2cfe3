/*
 * Tells for each standard stream whether it is a terminal, with _isatty on Windows and isatty
 * elsewhere, and asks yes-or-no questions on stdout, reading the answer from std::cin.
 */
#include "backup/terminal.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
bool Terminal_StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool Terminal_StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool Terminal_StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
#else
#include <unistd.h>
bool Terminal_StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool Terminal_StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool Terminal_StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
#endif

bool Terminal_Confirm(const std::string& question) {
    std::fputs((question + " [y/N] ").c_str(), stdout);
    // The prompt has no newline, so it is flushed to show before the read.
    std::fflush(stdout);
    std::string answer;
    // End of input or a failed read counts as no.
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}
