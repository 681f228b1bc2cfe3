// get REMOTE [LOCAL], put LOCAL [REMOTE].
#include <memory>

#include "commands.h"
#include "transfer.h"

namespace {

struct CopyOptions {
    std::string from;
    std::string to;
};

}  // namespace

void AddTransferCommands(CLI::App& app, const GlobalOptions& global) {
    auto get = std::make_shared<CopyOptions>();
    CLI::App* getCommand = AddCommand(app, "get", "Copy a file from the phone");
    getCommand->add_option("REMOTE", get->from, "Path on the phone, like /a/mobile/audio/ring.mp3")->required();
    getCommand->add_option("LOCAL", get->to, "Local file or folder (default: the file's name, here)");
    getCommand->callback([&global, get] { Transfer_Get(ConnectPhone(global), get->from, get->to); });

    auto put = std::make_shared<CopyOptions>();
    CLI::App* putCommand = AddCommand(app, "put", "Copy a file to the phone (replacing one of the same path)");
    putCommand->add_option("LOCAL", put->from, "Local file")->required();
    putCommand->add_option("REMOTE", put->to,
                           "Path or folder on the phone (default: the file's name on the first volume)");
    putCommand->callback([&global, put] { Transfer_Put(ConnectPhone(global), put->from, put->to); });
}
