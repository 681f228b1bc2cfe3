// An application process that exits while a request of the library is still
// pending on the bus, or ends as the process exits: the process ends with its
// own exit status, every time, though the library's watcher and libusb event
// handling are still running.
// The emulated phone lives in this process; the application reaches it through
// umockdev's preload library and the testbed it inherits.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/emulated_phone.h"

extern char** environ;

namespace {

// Each run takes a little over a second (the watcher's pause before it looks
// for the phone), so the suite makes a few; CORVANE_APP_EXIT_RUNS asks for more.
constexpr int DEFAULT_RUNS = 5;
constexpr int STEP_TIMEOUT_MS = 10000;

// The application, started with pipes on its standard input and output.
class Application {
public:
    explicit Application(const char* program) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(program), const_cast<char*>(CORVANE_LIBRARY_FILE), nullptr};
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Application() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(toChild_);
        close(fromChild_);
    }

    bool started() const { return pid_ > 0; }
    bool tell(const std::string& word) {
        const std::string line = word + "\n";
        return write(toChild_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The next line the application writes, within timeoutMs.
    std::string nextLine(int timeoutMs) {
        std::string line;
        char c = 0;
        pollfd watch{fromChild_, POLLIN, 0};
        while (poll(&watch, 1, timeoutMs) == 1 && read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // The process's wait status once it has ended; -1 when it has not within timeoutMs.
    int waitForEnd(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) return -1;
            usleep(1000);
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

// One run: the application connects, sends a command the phone holds
// unanswered, and exits while it is pending; with `endDuringExit` the phone
// refuses the command as the application exits, so the library's libusb event
// handling completes it while the process is ending. Empty when all went so.
std::string RunOnce(bool endDuringExit) {
    EmulatedPhone bus;
    bus.phone.setMode(PhoneMode::Command);
    Application app(CORVANE_EXIT_APP_FILE);
    if (!app.started()) return "cannot start the application";
    if (app.nextLine(STEP_TIMEOUT_MS) != "connected") return "no phone reported";
    bus.holdNextControlOut();
    app.tell("send");
    if (!bus.waitFor([&] { return bus.pendingUrbs() == 1; }, STEP_TIMEOUT_MS)) return "the command did not reach the bus";
    app.tell("exit");
    if (endDuringExit) bus.stallPending();
    const int status = app.waitForEnd(STEP_TIMEOUT_MS);
    bus.forgetClient();
    if (status == -1) return "did not end";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "";
}

int Runs() {
    const char* given = std::getenv("CORVANE_APP_EXIT_RUNS");
    return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : DEFAULT_RUNS;
}

}  // namespace

TEST(ApplicationExit, EndsWithItsOwnStatusWhileARequestIsPending) {
    const int runs = Runs();
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        const std::string failure = RunOnce(run % 2 == 1);
        if (!failure.empty()) ++failures;
        EXPECT_EQ(failure, "") << "run " << run;
    }
    EXPECT_EQ(failures, 0) << "of " << runs << " runs";
}
