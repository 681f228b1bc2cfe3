/*
 * Runs rm, mkdir and rmdir from one table. PhoneManage_Run checks the path, calls the library and,
 * for mkdir, confirms by listing; any failing step goes through Fail. Fail asks Cause for a
 * reason, and Cause passes the phone's listing of the path, and whether anything lies below it, to
 * the command's own cause function.
 */
#include "phone_manage.h"

#include <optional>

#include <fmt/core.h>

#include "exit_status.h"
#include "remote_files.h"
#include "transfers/phone_write.h"

namespace {

constexpr uint32_t NEW_DIRECTORY_PARAMETER = 0;

using Entry = std::optional<RemoteEntry>;

// Why a command failed, from what the phone lists at its path; empty when
// the listing does not tell (the phone's own refusal then).
std::string RmCause(const Entry& entry, bool) {
    // All three cause functions share one signature so the table can hold them; rm and mkdir
    // ignore whether the path holds anything.
    if (!entry) return "no such file on the phone";
    return entry->isDirectory() ? "refused: a folder (rmdir removes folders)" : "";
}
std::string MkdirCause(const Entry& entry, bool) { return entry ? "refused: it exists already" : ""; }
std::string RmdirCause(const Entry& entry, bool holdsAnything) {
    if (!entry || !entry->isDirectory()) return "no such folder on the phone";
    return holdsAnything ? "refused: the folder is not empty" : "";
}

const ManageCommand MANAGE_COMMANDS[] = {
    {"rm", "Delete a file on the phone", "File_Delete",
     [](const CorvaneLibrary& l, const char* path) { return l.File_Delete(path); }, false, RmCause, false},
    {"mkdir", "Create a directory on the phone", "File_CreateDir",
     [](const CorvaneLibrary& l, const char* path) { return l.File_CreateDir(path, NEW_DIRECTORY_PARAMETER); },
     true, MkdirCause, true},
    {"rmdir", "Delete an empty directory on the phone", "File_DeleteDir",
     [](const CorvaneLibrary& l, const char* path) { return l.File_DeleteDir(path); }, false, RmdirCause, false},
};

// The failure's cause: the phone gone, or what the listing shows, or the phone's refusal.
std::string Cause(const CorvaneLibrary& library, const ManageCommand& manage, const std::string& path) {
    if (PhoneWrite_PhoneGone(library)) return "the phone went away";
    const std::string below = path + "/*";
    const std::string cause =
        manage.cause(Remote_Find(library, path, manage.name), !Remote_Search(library, &below, manage.name).empty());
    return cause.empty() ? "the phone refused it" : cause;
}

[[noreturn]] void Fail(const CorvaneLibrary& library, const ManageCommand& manage, const std::string& path) {
    throw ToolError(ExitStatus::PhoneFailed,
                    fmt::format("{}: {}: {} failed ({})", manage.name, path, manage.call, Cause(library, manage, path)));
}

}  // namespace

const std::vector<ManageCommand>& PhoneManage_Commands() {
    // The vector is built once and is static, so the pointers PhoneManage_Find returns stay valid
    // for the rest of the program.
    static const std::vector<ManageCommand> commands(std::begin(MANAGE_COMMANDS), std::end(MANAGE_COMMANDS));
    return commands;
}

const ManageCommand* PhoneManage_Find(const std::string& name) {
    for (const ManageCommand& manage : PhoneManage_Commands())
        if (name == manage.name) return &manage;
    return nullptr;
}

void PhoneManage_Run(const CorvaneLibrary& library, const ManageCommand& manage, const std::string& path) {
    // mkdir of an existing path fails here, before any call, and MkdirCause then reports that it
    // exists already.
    if (manage.refuseExisting && Remote_Find(library, path, manage.name)) Fail(library, manage, path);
    if (manage.run(library, path.c_str()) != 0) Fail(library, manage, path);
    // The new path must show up in a listing, or the command fails even though the call returned
    // 0.
    if (manage.confirmByListing && !Remote_Find(library, path, manage.name)) Fail(library, manage, path);
}
