#include "linux_only.h"

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"

void AddLinuxOnlyCommand(CLI::App& app, const std::string& name, const std::string& description) {
    CLI::App* command = AddCommand(app, name, description + " (Linux only)");
    // Whatever follows the name is the Linux command's business, not an error here.
    command->allow_extras();
    command->callback([name] {
        throw ToolError(ExitStatus::Usage, fmt::format("{}: works on Linux only, not on this system", name));
    });
}
