// rm [-r], mkdir, rmdir: one file system command each; rm -r removes a tree
// (transfers/phone_tree.h).
#include <memory>
#include <string>

#include "commands.h"
#include "phone_manage.h"
#include "transfers/phone_tree.h"

namespace {

// `recursive` can only be set for rm, the one command that gets -r, so it stays false for the
// others.
struct PathOptions {
    std::string path;
    bool recursive = false;
};

}  // namespace

void AddManageCommands(CLI::App& app, const GlobalOptions& global) {
    // One subcommand per entry, each with its own options object so their PATH values do not share
    // storage.
    for (const ManageCommand& manage : PhoneManage_Commands()) {
        auto options = std::make_shared<PathOptions>();
        CLI::App* command = AddCommand(app, manage.name, manage.description);
        command->add_option("PATH", options->path, "Path on the phone")->required();
        if (std::string(manage.name) == "rm")
            command->add_flag("-r,--recursive", options->recursive, "Remove a folder and everything below it");
        command->callback([&global, &manage, options] {
            const CorvaneLibrary& library = ConnectPhone(global);
            const std::string path = Session_PhonePath(options->path);
            // -r goes through PhoneTree_Remove, whose progress lines are dropped by the empty
            // callback; without it one PhoneManage_Run call does the single command.
            if (options->recursive) PhoneTree_Remove(library, path, manage.name, [](const std::string&) {});
            else PhoneManage_Run(library, manage, path);
        });
    }
}
