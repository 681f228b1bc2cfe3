// corvane sync against a full put -r, and --verify against a plain copy: the
// built tool run as a user runs it, on the virtual phone.
//  - 200 files of 8 KiB synced to the phone, 10 of them then changed (5 to
//    another size, 5 to other bytes of the same size): the sync that follows
//    against a put -r of the whole tree (goal: at most 0.15 of its time);
//  - a sync with nothing changed (one listing pass, no file read);
//  - put -r --verify and get -r --verify of the tree against the same
//    without --verify (goal: at most 1.1 times).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// Runs the tool in `cwd` on the phone kept in `phone`; its seconds.
double Tool(const fs::path& cwd, const fs::path& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> argv{CORVANE_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CORVANE_", 8) != 0 && std::strncmp(*e, "XDG_", 4) != 0) env.emplace_back(*e);
    env.push_back("CORVANE_VIRTUAL_PHONE=" + (scratch / "phone").string());
    env.push_back("XDG_STATE_HOME=" + (scratch / "state").string());
    env.push_back("XDG_DATA_HOME=" + (scratch / "data").string());
    return TimedToolRun(cwd, std::move(argv), std::move(env));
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
    const double checkedSync = Tool(local, scratch, {"sync", "--checksum", "tree", "phone:/a/synced"});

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
    fs::remove_all(scratch);
    const bool met = syncRatio <= GOAL_SYNC_RATIO && putRatio <= GOAL_VERIFY_RATIO && getRatio <= GOAL_VERIFY_RATIO;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
