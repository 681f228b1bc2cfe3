// The tool's phone session: the library loaded and started once, the phone
// waited for when a command first needs it (and again after it went away),
// and a current folder on the phone. A single command, the shell and a batch
// run their commands through the same session; it lasts until the tool ends.
#pragma once

#include <string>

#include "corvane_library.h"

// Default for --wait: long enough for a real phone to come back from a mode
// change; a phone already attached is found in the watcher's first cycle.
constexpr double DEFAULT_WAIT_SECONDS = 30;

struct GlobalOptions {
    bool virtualPhone = false;  // --virtual
    std::string library;        // --library PATH
    double waitSeconds = DEFAULT_WAIT_SECONDS;
    std::string port;           // --port NAME
};

// The virtual library with --virtual or when CORVANE_VIRTUAL_PHONE is set;
// --library overrides both.
LibraryChoice ChooseLibrary(const GlobalOptions& options);
// Loads the library, names the serial port and starts the library, without
// waiting for the phone. Only the first call of a process does so; later ones
// return the same library.
const CorvaneLibrary& StartLibrary(const GlobalOptions& options);
// StartLibrary, then, unless the phone is connected now, waits for it (--wait).
const CorvaneLibrary& ConnectPhone(const GlobalOptions& options);

// The current folder on the phone: "/" (above the volumes) until changed.
const std::string& Session_CurrentFolder();
// Makes `path` (resolved against the current folder) the current folder once
// the phone has shown it is a folder or a volume; throws ToolError otherwise.
void Session_ChangeFolder(const GlobalOptions& options, const std::string& path);
// The file or folder a path the user typed names, made absolute against the
// current folder, without a closing '/': what every command hands the phone.
std::string Session_PhonePath(const std::string& typed);
// The same with its closing '/' kept, for the two uses where it says more
// than the name: a put's destination ("into this folder") and ls's prefix
// ("what is below this folder").
std::string Session_PhonePathAsTyped(const std::string& typed);
