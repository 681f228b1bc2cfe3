// mv FROM TO: a file or folder moved on the phone, by copy, read-back and
// delete (transfers/phone_tree.h): never lost on the way.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "remote_files.h"
#include "session/phone_paths.h"
#include "transfers/phone_tree.h"

namespace {

struct MoveOptions {
    std::string from;
    std::string to;
    bool quiet = false;
};

void RunMove(const GlobalOptions& global, const MoveOptions& options) {
    const CorvaneLibrary& library = ConnectPhone(global);
    const std::string from = PhonePath_WithoutClosingSlash(Session_PhonePath(options.from));
    const std::string typed = Session_PhonePathAsTyped(options.to);
    std::string to = PhonePath_WithoutClosingSlash(typed);
    // Into a folder that is there (or named with a closing '/'), as mv(1) does.
    const auto there = Remote_Find(library, to, "mv");
    if ((there && there->isDirectory()) || PhonePath_IsVolume(to) || typed.ends_with('/'))
        to = PhonePath_Join(to, Remote_BaseName(from));
    PhoneTree_Move(library, from, to, [&](const std::string& line) {
        if (!options.quiet) fmt::print("{}\n", line);
    });
}

}  // namespace

void AddMoveCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<MoveOptions>();
    CLI::App* command = AddCommand(app, "mv",
                                   "Move or rename a file or folder on the phone (copied, read back and compared, "
                                   "then the old one deleted)");
    command->add_option("FROM", options->from, "Path on the phone")->required();
    command->add_option("TO", options->to, "New path, or a folder to move it into")->required();
    command->add_flag("-q,--quiet", options->quiet, "Say nothing but errors");
    command->callback([&global, options] { RunMove(global, *options); });
}
