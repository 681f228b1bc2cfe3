// The tool's exit statuses and the error that carries one up to main.
#pragma once

#include <stdexcept>
#include <string>

enum class ExitStatus : int {
    Ok = 0,
    PhoneFailed = 1,   // the phone refused or failed an operation, or a local file failed
    Usage = 2,         // wrong usage
    NoPhone = 3,       // no phone came within the wait
    NoLibrary = 4,     // the library cannot be loaded or lacks one of its exports
    Interrupted = 130, // Ctrl-C (128 + SIGINT), after the phone's open file was closed
};

// Thrown by a command; main prints "corvane: <message>" on stderr and exits
// with `status`.
class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message) : std::runtime_error(message), status(status) {}
    ExitStatus status;
};

// An exit with `status` whose reasons have been printed already (the shell's,
// a batch's): main prints nothing more.
inline ToolError SilentExit(int status) { return ToolError(static_cast<ExitStatus>(status), ""); }

// Input the user can mend from the message alone (a malformed seem range, a
// folder that is a file, a manifest that does not parse): main prints the one
// line and exits with Usage, without pointing at --help.
class InputError : public ToolError {
public:
    explicit InputError(const std::string& message) : ToolError(ExitStatus::Usage, message) {}
};
