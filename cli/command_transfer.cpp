// get REMOTE... [LOCAL], put LOCAL... [REMOTE]: one file or many, folders
// with -r, patterns on phone paths.
#include <memory>

#include "commands.h"
#include "exit_status.h"
#include "transfers/transfer_plan.h"
#include "transfers/transfer_run.h"

namespace {

struct CopyOptions {
    std::vector<std::string> paths;  // the sources, then the destination
    bool recursive = false;
    TransferSettings settings;
};

// With two paths or more, the last is the destination.
TransferRequest Request(const CopyOptions& options) {
    TransferRequest request;
    request.sources = options.paths;
    request.recursive = options.recursive;
    if (request.sources.size() > 1) {
        request.destination = request.sources.back();
        request.sources.pop_back();
    }
    return request;
}

void RunGet(const GlobalOptions& global, const CopyOptions& options) {
    TransferRequest request = Request(options);
    for (auto& source : request.sources) source = Session_PhonePath(source);
    const CorvaneLibrary& library = ConnectPhone(global);
    Transfer_Run(library, Direction::FromPhone, Plan_FromPhone(library, request), options.settings);
}

void RunPut(const GlobalOptions& global, const CopyOptions& options) {
    TransferRequest request = Request(options);
    if (!request.destination.empty()) request.destination = Session_PhonePathAsTyped(request.destination);
    const CorvaneLibrary& library = ConnectPhone(global);
    Transfer_Run(library, Direction::ToPhone, Plan_ToPhone(library, request), options.settings);
}

void AddCopyFlags(CLI::App& command, CopyOptions& options) {
    command.add_flag("-r,--recursive", options.recursive, "Copy folders and everything below them");
    command.add_flag("--dry-run", options.settings.dryRun, "List what would be copied; copy nothing");
    command.add_flag("--fail-fast", options.settings.failFast, "Stop at the first file that fails");
    command.add_flag("--verify", options.settings.checks.verify,
                     "Read each copy back and compare it with the bytes sent before it counts as done");
}

}  // namespace

void AddTransferCommands(CLI::App& app, const GlobalOptions& global) {
    auto get = std::make_shared<CopyOptions>();
    CLI::App* getCommand = AddCommand(app, "get", "Copy files (or folders, with -r) from the phone");
    getCommand
        ->add_option("REMOTE", get->paths,
                     "Paths on the phone ('*' and '?' match within a name: '/a/mobile/picture/*.jpg'), then the "
                     "local file or folder (default: here)")
        ->required();
    AddCopyFlags(*getCommand, *get);
    getCommand->add_flag("--resume", get->settings.checks.resume,
                         "Keep what came of a file when the copy stops, and go on from there the next time "
                         "(the kept bytes checked by their hash)");
    getCommand->callback([&global, get] { RunGet(global, *get); });

    auto put = std::make_shared<CopyOptions>();
    CLI::App* putCommand =
        AddCommand(app, "put", "Copy files (or folders, with -r) to the phone, replacing files of the same path");
    putCommand
        ->add_option("LOCAL", put->paths,
                     "Local files, then the path or folder on the phone (default: the first volume)")
        ->required();
    AddCopyFlags(*putCommand, *put);
    putCommand->callback([&global, put] { RunPut(global, *put); });
}
