// rm, mkdir, rmdir: one file system command each.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "remote_files.h"

namespace {

constexpr uint32_t NEW_DIRECTORY_PARAMETER = 0;

struct PathOptions {
    std::string path;
};

// Each operation: its name, its library call, the help text.
struct ManageCommand {
    const char* name;
    const char* description;
    const char* call;  // the export, named in the error line
    int32_t (*run)(const CorvaneLibrary& library, const char* path);
    bool confirmByListing;  // the call reports only that the command went out
};

const ManageCommand MANAGE_COMMANDS[] = {
    {"rm", "Delete a file on the phone", "File_Delete",
     [](const CorvaneLibrary& l, const char* path) { return l.File_Delete(path); }, false},
    {"mkdir", "Create a directory on the phone", "File_CreateDir",
     [](const CorvaneLibrary& l, const char* path) { return l.File_CreateDir(path, NEW_DIRECTORY_PARAMETER); },
     true},
    {"rmdir", "Delete an empty directory on the phone", "File_DeleteDir",
     [](const CorvaneLibrary& l, const char* path) { return l.File_DeleteDir(path); }, false},
};

}  // namespace

void AddManageCommands(CLI::App& app, const GlobalOptions& global) {
    for (const ManageCommand& manage : MANAGE_COMMANDS) {
        auto options = std::make_shared<PathOptions>();
        CLI::App* command = AddCommand(app, manage.name, manage.description);
        command->add_option("PATH", options->path, "Path on the phone")->required();
        command->callback([&global, &manage, options] {
            const CorvaneLibrary& library = ConnectPhone(global);
            const std::string path = Session_PhonePath(options->path);
            if (manage.run(library, path.c_str()) != 0)
                throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: {} failed on {}", manage.name, manage.call, path));
            if (manage.confirmByListing && !Remote_Find(library, path, manage.name))
                throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: the phone did not create {}", manage.name, path));
        });
    }
}
