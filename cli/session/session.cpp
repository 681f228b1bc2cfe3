/*
 * Holds the process's single session state, the loaded library and the current phone folder, in a
 * function-local static. StartLibrary loads and starts the library once and caches it.
 * ConnectPhone adds the wait for the phone and the carrying of pending repairs, and commands that
 * need the phone go through it. The current folder changes only in Session_ChangeFolder, after the
 * phone confirms the target; the path helpers resolve typed paths against that folder.
 */
#include "session/session.h"

#include <cstdlib>

#include <fmt/core.h>

#include "exit_status.h"
#include "modem/modem_port.h"
#include "remote_files.h"
#include "session/link_events.h"
#include "session/phone_paths.h"
#include "transfers/pending_repairs.h"
#include "volumes.h"

namespace {

constexpr const char* VIRTUAL_PHONE_VARIABLE = "CORVANE_VIRTUAL_PHONE";

// The session's state: one per process, as the library is.
struct SessionState {
    const CorvaneLibrary* library = nullptr;
    std::string folder = "/";
};

SessionState& State() {
    static SessionState state;
    return state;
}

bool IsFolderOnPhone(const CorvaneLibrary& library, const std::string& path) {
    // The root has no entry of its own, so it counts as a folder without asking the phone.
    if (path == "/") return true;
    if (PhonePath_IsVolume(path)) {
        // A ToolError from Volume_Named is read as "not a folder" rather than passed on.
        try {
            Volume_Named(library, path, "cd");
            return true;
        } catch (const ToolError&) {
            return false;
        }
    }
    const auto entry = Remote_Find(library, path, "cd");
    // Both a missing entry and an entry that is a file give false.
    return entry && entry->isDirectory();
}

}  // namespace

LibraryChoice ChooseLibrary(const GlobalOptions& options) {
    LibraryChoice choice;
    choice.path = options.library;
    // Either the flag or the variable being set to any value chooses the virtual phone.
    choice.virtualPhone = options.virtualPhone || std::getenv(VIRTUAL_PHONE_VARIABLE) != nullptr;
    return choice;
}

const CorvaneLibrary& StartLibrary(const GlobalOptions& options) {
    SessionState& state = State();
    // Later calls return the cached library and ignore the options they are given.
    if (state.library != nullptr) return *state.library;
    const LibraryChoice choice = ChooseLibrary(options);
    // The virtual phone shows its modem port where the tool will look for it.
    if (choice.virtualPhone) ModemPort_PrepareVirtual();
    const CorvaneLibrary& library = LoadCorvane(choice);
    // The port must be named before the watcher's first cycle looks for one.
    if (!options.port.empty()) library.SetCOMPort(options.port.c_str());
    Session_Start(library);
    state.library = &library;
    return library;
}

const CorvaneLibrary& ConnectPhone(const GlobalOptions& options) {
    const CorvaneLibrary& library = StartLibrary(options);
    // A phone that the last report says is connected is used at once; after a disconnect, the next
    // command waits again for up to --wait seconds.
    if (!Session_PhoneConnected()) Session_WaitForPhone(library, options.waitSeconds);
    // What an unfinished write left on the phone is undone before anything else.
    Repair_CarryPending(library);
    return library;
}

const std::string& Session_CurrentFolder() { return State().folder; }

std::string Session_PhonePath(const std::string& typed) { return PhonePath_Entry(State().folder, typed); }

std::string Session_PhonePathAsTyped(const std::string& typed) { return PhonePath_Resolve(State().folder, typed); }

void Session_ChangeFolder(const GlobalOptions& options, const std::string& path) {
    // An empty path means the root. The stored folder has no closing '/', so from "/a" the command
    // "cd audio/" stores "/a/audio".
    const std::string folder = Session_PhonePath(path.empty() ? "/" : path);
    if (!IsFolderOnPhone(ConnectPhone(options), folder))
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("cd: {}: no such folder on the phone", folder));
    // The folder is stored only after the check passes, so a cd that fails leaves the current
    // folder unchanged.
    State().folder = folder;
}
