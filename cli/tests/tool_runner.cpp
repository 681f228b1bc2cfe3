#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

constexpr auto RUN_LIMIT = std::chrono::seconds(90);

// The parent's environment without any CORVANE_ setting of its own.
std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "CORVANE_", 8) != 0) entries.emplace_back(*e);
    return entries;
}

}  // namespace

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ToolRunner::ToolRunner() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = pattern;
    std::filesystem::create_directory(scratch_ / "local");
}

ToolRunner::~ToolRunner() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

pid_t ToolRunner::start(const std::vector<std::string>& args, const std::filesystem::path& input) {
    ++runs_;
    std::vector<std::string> argv{CORVANE_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();

    std::vector<char*> argvPointers;
    for (auto& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (auto& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    const std::string out = (scratch_ / "stdout").string();
    const std::string err = (scratch_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, (scratch_ / "local").c_str());
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

std::vector<std::string> ToolRunner::environment() const {
    std::vector<std::string> env = BaseEnvironment();
    env.push_back("CORVANE_VIRTUAL_PHONE=" + phoneFolder().string());
    // What the tool keeps for the user (seem write's saved records) stays in the scratch folder.
    env.push_back("XDG_DATA_HOME=" + dataFolder().string());
    env.push_back("XDG_STATE_HOME=" + (scratch_ / "state").string());
    // Under AddressSanitizer the tool runs without LeakSanitizer: its check at
    // exit stops every thread of a process whose watcher and driver threads are
    // still running, and on a busy machine that check itself crashed (status
    // 134) now and then. The library's leaks are checked by the leak stage.
    // Set whatever the test's own environment says (LeakSanitizer is on by
    // default); a build without AddressSanitizer ignores it.
    std::erase_if(env, [](const std::string& entry) { return entry.rfind("ASAN_OPTIONS=", 0) == 0; });
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    env.insert(env.end(), extra_.begin(), extra_.end());
    return env;
}

ToolRun ToolRunner::finish(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(scratch_ / "stdout");
    run.err = ReadFile(scratch_ / "stderr");
    return run;
}

ToolRun ToolRunner::run(const std::vector<std::string>& args) { return finish(start(args)); }

ToolRun ToolRunner::runWithInput(const std::vector<std::string>& args, const std::filesystem::path& input) {
    return finish(start(args, input));
}

std::string ToolRunner::outputSoFar() const { return ReadFile(scratch_ / "stdout"); }
