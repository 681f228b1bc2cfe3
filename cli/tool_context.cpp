/*
 * Loads the library chosen from the global options and names the serial port when one was given.
 * Then it either only starts the library or waits for the phone. Both public entry points go
 * through LoadAndName first, so the port is always set before the library runs.
 */
#include "tool_context.h"

#include <cstdlib>

#include "phone_session.h"

namespace {

constexpr const char* VIRTUAL_PHONE_VARIABLE = "CORVANE_VIRTUAL_PHONE";

const CorvaneLibrary& LoadAndName(const GlobalOptions& options) {
    const CorvaneLibrary& library = LoadCorvane(ChooseLibrary(options));
    // The port must be named before the watcher's first cycle looks for one.
    if (!options.port.empty()) library.SetCOMPort(options.port.c_str());
    return library;
}

}  // namespace

LibraryChoice ChooseLibrary(const GlobalOptions& options) {
    LibraryChoice choice;
    choice.path = options.library;
    // Only the variable's presence counts here; its value is not read.
    choice.virtualPhone = options.virtualPhone || std::getenv(VIRTUAL_PHONE_VARIABLE) != nullptr;
    return choice;
}

const CorvaneLibrary& StartLibrary(const GlobalOptions& options) {
    const CorvaneLibrary& library = LoadAndName(options);
    Session_Start(library);
    return library;
}

const CorvaneLibrary& ConnectPhone(const GlobalOptions& options) {
    const CorvaneLibrary& library = LoadAndName(options);
    Session_WaitForPhone(library, options.waitSeconds);
    return library;
}
