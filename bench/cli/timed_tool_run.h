// Runs the built corvane tool as a user runs it (its own process, standard
// output to /dev/null) and gives the seconds it took; a tool that cannot be
// started or does not exit 0 ends the benchmark, since its figure would mean
// nothing. Shared by the tool's benchmarks.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline double TimedToolRun(const std::filesystem::path& cwd, std::vector<std::string> argv,
                           std::vector<std::string> env) {
    using Clock = std::chrono::steady_clock;
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", a[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "corvane %s failed\n", argv.size() > 1 ? argv[1].c_str() : "");
        std::exit(1);
    }
    return took;
}
