#include <cstdio>

#include <fmt/core.h>

#include "manual/manual.h"

void Manual_AddFlags(CLI::App& app, const std::string& version) {
    // Hidden (group ""): they serve the build, not the user. The flags run
    // while the command line is parsed, before a command is required.
    app.add_flag_callback(
           "--man-page",
           [&app, version] {
               fmt::print("{}", Manual_ManPage(app, version));
               throw CLI::Success();
           },
           "Print the manual page")
        ->group("");
    app.add_flag_callback(
           "--bash-completion",
           [&app] {
               fmt::print("{}", Manual_BashCompletion(app));
               throw CLI::Success();
           },
           "Print the bash completion script")
        ->group("");
}
