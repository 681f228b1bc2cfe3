// corvane sync against a full put -r, and --verify against a plain copy: the
// built tool run as a user runs it, on the virtual phone.
//  - 200 files of 8 KiB synced to the phone, 10 of them then changed (5 to
//    another size, 5 to other bytes of the same size): the sync that follows
//    against a put -r of the whole tree (goal: at most 0.15 of its time);
//  - a sync with nothing changed: asserted to read no file's content and to
//    list the phone once (counted by the virtual phone itself, through its
//    control file's file-counts, around a sync run in the tool's shell);
//  - put -r --verify and get -r --verify of the tree against the same
//    without --verify (goal: at most 1.1 times).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "timed_tool_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 200;
constexpr int CHANGED = 10;
constexpr size_t FILE_SIZE = 8 * 1024;
constexpr double GOAL_SYNC_RATIO = 0.15;
constexpr double GOAL_VERIFY_RATIO = 1.1;


void Write(const fs::path& path, size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + 3) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> ToolEnvironment(const fs::path& scratch) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CORVANE_", 8) != 0 && std::strncmp(*e, "XDG_", 4) != 0) env.emplace_back(*e);
    env.push_back("CORVANE_VIRTUAL_PHONE=" + (scratch / "phone").string());
    env.push_back("XDG_STATE_HOME=" + (scratch / "state").string());
    env.push_back("XDG_DATA_HOME=" + (scratch / "data").string());
    return env;
}

// Runs the tool in `cwd` on the phone kept in `phone`; its seconds.
double Tool(const fs::path& cwd, const fs::path& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> argv{CORVANE_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return TimedToolRun(cwd, std::move(argv), ToolEnvironment(scratch));
}

[[noreturn]] void Abandon(const std::string& why) {
    std::fprintf(stderr, "cli_sync_bench: %s\n", why.c_str());
    std::exit(1);
}

// What the phone's files cost, as its control file's file-counts answers.
struct FileCounts {
    uint64_t reads = 0, bytes = 0, searches = 0, writes = 0;
};

// Appends `line` to the control file and waits (at most 10 s) for its answer.
std::string Control(const fs::path& control, const std::string& line) {
    std::ofstream(control, std::ios::app) << line << "\n";
    const auto mark = std::to_string(fs::file_size(control)) + " " + line + ": ";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream log(control.string() + ".log");
        for (std::string entry; std::getline(log, entry);)
            if (entry.rfind(mark, 0) == 0) return entry.substr(mark.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Abandon("the phone never answered " + line);
}

FileCounts Counts(const fs::path& control) {
    std::istringstream answer(Control(control, "file-counts"));
    std::string ok, reads, bytes, searches, writes;
    FileCounts counts;
    if (!(answer >> ok >> reads >> counts.reads >> bytes >> counts.bytes >> searches >> counts.searches >> writes >>
          counts.writes))
        Abandon("file-counts answered otherwise than expected");
    return counts;
}

// Reads the tool's output until a line that begins with `start`.
void AwaitLine(std::FILE* output, const std::string& start) {
    char line[4096];
    while (std::fgets(line, sizeof line, output) != nullptr)
        if (std::string(line).rfind(start, 0) == 0) return;
    Abandon("the shell ended before it said " + start);
}

// What one command costs the phone: run in the tool's shell (one process,
// connected once), with the phone's counts taken before and after it.
FileCounts PhoneCost(const fs::path& cwd, const fs::path& scratch, const std::string& command, const std::string& done) {
    const fs::path control = scratch / "control";
    std::vector<std::string> env = ToolEnvironment(scratch);
    env.push_back("CORVANE_VIRTUAL_CONTROL=" + control.string());
    std::vector<std::string> argv{CORVANE_TOOL_PATH, "shell"};
    std::vector<char*> a, e;
    for (auto& text : argv) a.push_back(text.data());
    a.push_back(nullptr);
    for (auto& text : env) e.push_back(text.data());
    e.push_back(nullptr);
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) Abandon("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) Abandon("cannot start the shell");
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    std::FILE* toShell = fdopen(input[1], "w");
    std::FILE* fromShell = fdopen(output[0], "r");
    AwaitLine(fromShell, "connected");
    const FileCounts before = Counts(control);
    std::fprintf(toShell, "%s\n", command.c_str());
    std::fflush(toShell);
    AwaitLine(fromShell, done);
    const FileCounts after = Counts(control);
    std::fprintf(toShell, "exit\n");
    std::fclose(toShell);
    std::fclose(fromShell);
    int status = 0;
    waitpid(pid, &status, 0);
    return {after.reads - before.reads, after.bytes - before.bytes, after.searches - before.searches,
            after.writes - before.writes};
}

}  // namespace

int main() {
    char pattern[] = "/tmp/corvane-sync-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path scratch = pattern;
    const fs::path local = scratch / "local";
    fs::create_directories(local / "tree");
    for (int i = 0; i < FILES; ++i) {
        const fs::path folder = local / "tree" / ("d" + std::to_string(i % 10));
        fs::create_directories(folder);
        Write(folder / ("f" + std::to_string(i) + ".bin"), FILE_SIZE, i);
    }
    Tool(local, scratch, {"status"});  // the sample written before timing

    const double putAll = Tool(local, scratch, {"put", "-r", "tree", "/c/"});
    const double putVerified = Tool(local, scratch, {"put", "-r", "--verify", "tree", "/a/"});
    const double getAll = Tool(local, scratch, {"get", "-r", "/c/tree", "back"});
    const double getVerified = Tool(local, scratch, {"get", "-r", "--verify", "/c/tree", "back-verified"});
    const double firstSync = Tool(local, scratch, {"sync", "tree", "phone:/a/synced"});
    for (int i = 0; i < CHANGED; ++i) {
        const fs::path folder = local / "tree" / ("d" + std::to_string(i % 10));
        Write(folder / ("f" + std::to_string(i) + ".bin"), i < CHANGED / 2 ? FILE_SIZE + 1 : FILE_SIZE, i + 1000);
    }
    const double changedSync = Tool(local, scratch, {"sync", "tree", "phone:/a/synced"});
    const double unchangedSync = Tool(local, scratch, {"sync", "tree", "phone:/a/synced"});
    const FileCounts unchangedCost = PhoneCost(local, scratch, "sync tree phone:/a/synced", "sync: ");
    const double checkedSync = Tool(local, scratch, {"sync", "--checksum", "tree", "phone:/a/synced"});
    const double startUp = Tool(local, scratch, {"status"});

    const double syncRatio = changedSync / putAll;
    const double putRatio = putVerified / putAll;
    const double getRatio = getVerified / getAll;
    std::printf("%d files of %zu KiB in 10 folders, %d changed\n", FILES, FILE_SIZE / 1024, CHANGED);
    std::printf("put -r: %.3f s   put -r --verify: %.3f s (%.2fx, goal %.1fx)\n", putAll, putVerified, putRatio,
                GOAL_VERIFY_RATIO);
    std::printf("get -r: %.3f s   get -r --verify: %.3f s (%.2fx, goal %.1fx)\n", getAll, getVerified, getRatio,
                GOAL_VERIFY_RATIO);
    std::printf("first sync (verified): %.3f s\n", firstSync);
    std::printf("sync of %d changed: %.3f s = %.3f of put -r (goal %.2f)\n", CHANGED, changedSync, syncRatio,
                GOAL_SYNC_RATIO);
    std::printf("sync with nothing changed: %.3f s   with --checksum: %.3f s\n", unchangedSync, checkedSync);
    std::printf("  its cost on the phone: %llu file reads (%llu bytes), %llu listing passes, %llu writes\n",
                static_cast<unsigned long long>(unchangedCost.reads), static_cast<unsigned long long>(unchangedCost.bytes),
                static_cast<unsigned long long>(unchangedCost.searches),
                static_cast<unsigned long long>(unchangedCost.writes));
    // Every run of the tool waits for the library's watcher to find the phone
    // (its first cycle begins after a pause of 1 s): the same in each figure.
    std::printf("start-up (corvane status): %.3f s; less it, sync of %d changed = %.3f of put -r, put -r --verify = "
                "%.2fx put -r\n",
                startUp, CHANGED, (changedSync - startUp) / (putAll - startUp),
                (putVerified - startUp) / (putAll - startUp));
    fs::remove_all(scratch);
    const bool lean = unchangedCost.reads == 0 && unchangedCost.writes == 0 && unchangedCost.searches == 1;
    if (!lean) std::printf("A SYNC WITH NOTHING CHANGED READ OR LISTED MORE THAN IT SHOULD\n");
    const bool met = lean && syncRatio <= GOAL_SYNC_RATIO && putRatio <= GOAL_VERIFY_RATIO && getRatio <= GOAL_VERIFY_RATIO;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
