// rm, mkdir, rmdir: one file system operation each, with the cause of a
// failure found from what the phone lists. The verbs and the web page share them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane_library.h"
#include "remote_files.h"

// Each operation: its name, its library call, the help text.
struct ManageCommand {
    const char* name;
    const char* description;
    const char* call;  // the export, named in the error line
    int32_t (*run)(const CorvaneLibrary& library, const char* path);
    bool confirmByListing;  // the call reports only that the command went out
    std::string (*cause)(const std::optional<RemoteEntry>& entry, bool holdsAnything);
    bool refuseExisting;  // an existing entry is refused before the call (mkdir, as mkdir(1) does)
};

// rm, mkdir, rmdir.
const std::vector<ManageCommand>& PhoneManage_Commands();
// The operation of that name, or nullptr.
const ManageCommand* PhoneManage_Find(const std::string& name);
// Carries it out on the phone path `path`; throws ToolError (PhoneFailed)
// "NAME: PATH: CALL failed (CAUSE)".
void PhoneManage_Run(const CorvaneLibrary& library, const ManageCommand& manage, const std::string& path);
