// The built tool on the terminal side of a pseudo-terminal, as a person runs
// it: keys typed into it, its screen read back (the shell, the questions the
// tool asks only on a terminal).
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

// The tool on the terminal side of a pseudo-terminal.
class TerminalTool {
    static constexpr auto EXPECT_LIMIT = std::chrono::seconds(20);
    using Clock = std::chrono::steady_clock;

public:
    TerminalTool(ToolRunner& tool, const std::vector<std::string>& args) {
        std::vector<std::string> argv{CORVANE_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = tool.environment();
        env.push_back("TERM=xterm");
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 160;
        pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<char*> argvPointers, envPointers;
            for (auto& a : argv) argvPointers.push_back(a.data());
            argvPointers.push_back(nullptr);
            for (auto& e : env) envPointers.push_back(e.data());
            envPointers.push_back(nullptr);
            if (chdir(tool.local("").c_str()) == 0) execve(argv[0].c_str(), argvPointers.data(), envPointers.data());
            _exit(127);
        }
    }
    ~TerminalTool() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
    }

    void type(const std::string& keys) { ASSERT_EQ(write(terminal_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Reads the screen until `text` has come after what earlier calls
    // matched; true when it came within the limit.
    bool waitFor(const std::string& text) {
        const auto deadline = Clock::now() + EXPECT_LIMIT;
        for (;;) {
            const size_t at = screen_.find(text, matched_);
            if (at != std::string::npos) {
                matched_ = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{terminal_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(terminal_, buffer, sizeof buffer);
            if (got <= 0) return false;
            screen_.append(buffer, static_cast<size_t>(got));
        }
    }

    int exitStatus() {
        const auto deadline = Clock::now() + EXPECT_LIMIT;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) return -1;
            waitFor("\x01never");  // drains the screen meanwhile
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& screen() const { return screen_; }
    // Where the last text waited for ended on the screen.
    size_t matchedUpTo() const { return matched_; }

private:
    int terminal_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string screen_;
    size_t matched_ = 0;
};
