#include "serve/browser_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fmt/core.h>

extern char** environ;

namespace {

// The desktop's own opener (freedesktop's xdg-open; macOS's open).
#if defined(__APPLE__)
constexpr const char* OPENER = "open";
#else
constexpr const char* OPENER = "xdg-open";
#endif

}  // namespace

bool Browser_Open(const std::string& address) {
    std::string opener = OPENER;
    std::string target = address;
    char* argv[] = {opener.data(), target.data(), nullptr};
    pid_t child = 0;
    // Not waited for long: the opener returns once it has handed the address on.
    if (posix_spawnp(&child, OPENER, nullptr, nullptr, argv, environ) != 0) {
        fmt::print(stderr, "serve: cannot run {} to open the browser; open the address yourself\n", OPENER);
        return false;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
