/*
 * Gives the replay on POSIX systems a temporary file made by mkstemp, environment variables set
 * with setenv, and this same executable run again through posix_spawn and waited for.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "replay/replay_process.h"

// Passing environ to the child gives it this process's environment, including any variable set
// with ReplayProcess_SetEnvironment.
extern char** environ;

namespace {

constexpr int NOT_EXITED = 1;  // a child ended by a signal counts as failed

}  // namespace

std::string ReplayProcess_TemporaryFile() {
    // mkstemp replaces the six X's with a unique suffix and creates the file, so the name is taken
    // before it is returned.
    std::string name = (std::filesystem::temp_directory_path() / "corvane-replay-XXXXXX").string();
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) return {};
    close(descriptor);
    return name;
}

void ReplayProcess_SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

int ReplayProcess_RunSelf(const std::vector<std::string>& arguments) {
    // On Linux, /proc/self/exe names the running executable, so the child is the same program.
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : NOT_EXITED;
}
