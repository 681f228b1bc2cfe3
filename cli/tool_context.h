// What every command starts from: the tool's global options, the library they
// choose, and the phone connection.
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
// waiting for the phone.
const CorvaneLibrary& StartLibrary(const GlobalOptions& options);
// StartLibrary, then waits for the phone (--wait).
const CorvaneLibrary& ConnectPhone(const GlobalOptions& options);
