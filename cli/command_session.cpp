// shell: the tool's commands at a prompt, on one connection. batch FILE|-:
// the same commands from a file, one a line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "session/batch.h"
#include "session/command_line.h"
#include "shell/shell.h"

namespace {

struct BatchOptions {
    std::string file;
    bool keepGoing = false;
};

// What a session line may use: the tool's commands and cd, pwd.
void AddLineCommands(CLI::App& app, const GlobalOptions& global) {
    AddToolCommands(app, global);
    AddFolderCommands(app, global);
}

void RunBatch(const GlobalOptions& global, const BatchOptions& options) {
    int status = 0;
    if (options.file == "-") {
        status = Batch_Run(std::cin, "stdin", global, AddLineCommands, options.keepGoing);
    } else {
        // Not a folder (read as nothing), a FIFO or a device: "-" reads standard input.
        std::error_code error;
        if (!std::filesystem::is_regular_file(options.file, error))
            throw InputError(fmt::format("batch: {} is not a regular file (- reads standard input)", options.file));
        std::ifstream input(options.file);
        if (!input) throw ToolError(ExitStatus::Usage, fmt::format("batch: cannot read {}", options.file));
        status = Batch_Run(input, options.file, global, AddLineCommands, options.keepGoing);
    }
    // The status of the command that failed, as if it had been run alone.
    if (status != 0) throw SilentExit(status);
}

}  // namespace

void AddSessionCommands(CLI::App& app, const GlobalOptions& global) {
    auto batch = std::make_shared<BatchOptions>();
    CLI::App* batchCommand = AddCommand(app, "batch", "Run the tool's commands from FILE (- for standard input), one a line");
    batchCommand->add_option("FILE", batch->file, "File of commands, one a line ('#' begins a comment), or -")->required();
    batchCommand->add_flag("--keep-going", batch->keepGoing, "Go on after a command fails (the status is the first failure's)");
    batchCommand->callback([&global, batch] { RunBatch(global, *batch); });

    AddCommand(app, "shell", "Type the tool's commands at a prompt, on one connection (cd, pwd, help, exit)")
        ->callback([&global] {
            const int status = Shell_Run(global, AddLineCommands);
            if (status != 0) throw SilentExit(status);
        });
}
