// 50 files of 20 KiB put on the virtual phone and got back, as one
// `corvane put -r` and one `corvane get -r` against 50 single `corvane put` and
// 50 single `corvane get`, in one run. Then the tool's cost per file beyond
// the file's own library calls: the time a transfer of 50 files takes over one
// of a single file, less 49 files' worth of the bare calls (File_Create, the
// 1024-byte File_Write or File_Read, File_Close) timed in this process on the
// same library.
#include <dlfcn.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane.h"
#include "timed_tool_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 50;
constexpr size_t FILE_SIZE = 20 * 1024;
constexpr uint32_t CHUNK = 1024;
constexpr double GOAL_RATIO = 3.0;
constexpr double GOAL_OVERHEAD_MS = 5.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Content(int file) {
    std::string bytes(FILE_SIZE, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + file * 17 + 3) & 0xFF);
    return bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the tool in `cwd` on the phone kept in `phone`; its seconds.
double Tool(const fs::path& cwd, const fs::path& phone, const std::vector<std::string>& args) {
    std::vector<std::string> argv{CORVANE_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CORVANE_", 8) != 0) env.emplace_back(*e);
    env.push_back("CORVANE_VIRTUAL_PHONE=" + phone.string());
    return TimedToolRun(cwd, std::move(argv), std::move(env));
}

void Check(const fs::path& sent, const fs::path& back) {
    for (int i = 0; i < FILES; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        if (Read(back / name) != Read(sent / name)) {
            std::fprintf(stderr, "%s came back different\n", (back / name).c_str());
            std::exit(1);
        }
    }
}

struct Bare {
    double put;  // seconds for all files
    double get;
};

// The library's own calls for the same files, in this process.
Bare BareCalls(const fs::path& phone) {
    setenv("CORVANE_VIRTUAL_PHONE", phone.c_str(), 1);
    void* handle = dlopen(CORVANE_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
#define RESOLVE(name) auto name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name))
    RESOLVE(P2K_Init);
    RESOLVE(P2K_GetStatus);
    RESOLVE(File_Create);
    RESOLVE(File_CreateDir);
    RESOLVE(File_Write);
    RESOLVE(File_Read);
    RESOLVE(File_Close);
#undef RESOLVE
    P2K_Init(nullptr);
    while (P2K_GetStatus() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    File_CreateDir("/a/bare", 0);
    std::vector<uint8_t> chunk(CHUNK, 0x5A);
    auto each = [&](auto transfer) {
        const auto start = Clock::now();
        for (int i = 0; i < FILES; ++i) {
            const std::string path = "/a/bare/f" + std::to_string(i) + ".bin";
            if (File_Create(path.c_str(), 0) != 0) std::exit(1);
            for (size_t done = 0; done < FILE_SIZE; done += CHUNK)
                if (transfer(chunk.data()) != 0) std::exit(1);
            File_Close();
        }
        return Seconds(Clock::now() - start);
    };
    Bare bare;
    bare.put = each([&](uint8_t* data) { return File_Write(data, CHUNK); });
    bare.get = each([&](uint8_t* data) { return File_Read(data, CHUNK); });
    return bare;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path scratch = pattern;
    const fs::path local = scratch / "local";
    fs::create_directories(local / "src");
    for (int i = 0; i < FILES; ++i) {
        std::ofstream out(local / "src" / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
        out << Content(i);
    }

    // One command each way.
    const fs::path phoneMany = scratch / "phone-many";
    Tool(local, phoneMany, {"status"});  // the sample written before timing
    const double putMany = Tool(local, phoneMany, {"put", "-r", "src", "/a/"});
    const double getMany = Tool(local, phoneMany, {"get", "-r", "/a/src", "back-many"});
    Check(local / "src", local / "back-many");

    // Fifty commands each way.
    const fs::path phoneSingle = scratch / "phone-single";
    Tool(local, phoneSingle, {"mkdir", "/a/src"});
    double putSingle = 0, getSingle = 0;
    fs::create_directories(local / "back-single");
    for (int i = 0; i < FILES; ++i)
        putSingle += Tool(local, phoneSingle, {"put", "src/f" + std::to_string(i) + ".bin", "/a/src/"});
    for (int i = 0; i < FILES; ++i)
        getSingle += Tool(local, phoneSingle, {"get", "/a/src/f" + std::to_string(i) + ".bin", "back-single/"});
    Check(local / "src", local / "back-single");

    // One file by the same commands: what a transfer costs whatever its size.
    const fs::path phoneOne = scratch / "phone-one";
    fs::create_directories(local / "one");
    fs::copy_file(local / "src" / "f0.bin", local / "one" / "f0.bin");
    Tool(local, phoneOne, {"status"});
    const double putOne = Tool(local, phoneOne, {"put", "-r", "one", "/a/"});
    const double getOne = Tool(local, phoneOne, {"get", "-r", "/a/one", "back-one"});

    const Bare bare = BareCalls(scratch / "phone-bare");
    const double overheadPut = (putMany - putOne - (FILES - 1) * bare.put / FILES) / (FILES - 1) * 1000;
    const double overheadGet = (getMany - getOne - (FILES - 1) * bare.get / FILES) / (FILES - 1) * 1000;
    const double ratio = (putSingle + getSingle) / (putMany + getMany);

    std::printf("%d files of %zu KiB\n", FILES, FILE_SIZE / 1024);
    std::printf("put -r: %.3f s   get -r: %.3f s   together %.3f s\n", putMany, getMany, putMany + getMany);
    std::printf("50 single puts: %.3f s   50 single gets: %.3f s   together %.3f s\n", putSingle, getSingle,
                putSingle + getSingle);
    std::printf("one command each way is %.1fx faster (goal %.0fx)\n", ratio, GOAL_RATIO);
    std::printf("bare library calls per file: put %.2f ms, get %.2f ms\n", bare.put / FILES * 1000,
                bare.get / FILES * 1000);
    std::printf("tool's cost per file beyond them: put %.2f ms, get %.2f ms (goal under %.0f ms)\n", overheadPut,
                overheadGet, GOAL_OVERHEAD_MS);
    fs::remove_all(scratch);
    const bool met = ratio >= GOAL_RATIO && overheadPut < GOAL_OVERHEAD_MS && overheadGet < GOAL_OVERHEAD_MS;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    // The bare calls leave the library's watcher running: end without unloading it.
    std::fflush(stdout);
    _exit(met ? 0 : 1);
}
