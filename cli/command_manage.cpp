// rm, mkdir, rmdir: one file system command each.
#include <memory>
#include <string>

#include "commands.h"
#include "phone_manage.h"

namespace {

struct PathOptions {
    std::string path;
};

}  // namespace

void AddManageCommands(CLI::App& app, const GlobalOptions& global) {
    for (const ManageCommand& manage : PhoneManage_Commands()) {
        auto options = std::make_shared<PathOptions>();
        CLI::App* command = AddCommand(app, manage.name, manage.description);
        command->add_option("PATH", options->path, "Path on the phone")->required();
        command->callback([&global, &manage, options] {
            const CorvaneLibrary& library = ConnectPhone(global);
            PhoneManage_Run(library, manage, Session_PhonePath(options->path));
        });
    }
}
