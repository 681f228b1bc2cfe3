// The tool's backups against the bare library calls they are made of, in one
// process on the virtual phone answering at once, in real time:
//  - seem backup of 1000 records, as a ratio to 1000 bare Seem_Read calls of
//    the same records in the same iteration (goal: at most 1.1);
//  - whole-phone backup, as a throughput ratio to what `corvane get` of the
//    same files achieves (goal: at least 0.95).
// The tool's code is called directly, with the library's exports as its table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "api/Corvane.h"
#include "backup/phone_backup.h"
#include "backup/seem_backup.h"
#include "core/library_state.h"
#include "corvane_library.h"
#include "bench/open_rig.h"
#include "phone/pc_phone_host.h"
#include "transfers/transfer_plan.h"
#include "transfers/transfer_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint16_t BENCH_SEEM = 0x0300;
constexpr int SEEM_RECORDS = 1000;
constexpr int FILES = 8;
constexpr uint32_t FILE_SIZE = 96 * 1024;

const CorvaneLibrary& Exports() {
    static const CorvaneLibrary library = [] {
        CorvaneLibrary table;
#define CORVANE_TAKE(name) table.name = &::name;
        CORVANE_EXPORTS(CORVANE_TAKE)
#undef CORVANE_TAKE
        return table;
    }();
    return library;
}

const CorvaneLibrary& Connect() { return Exports(); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

fs::path Scratch(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("corvane-backup-bench-" + name);
    fs::remove_all(folder);
    return folder;
}

// Each iteration: 1000 bare Seem_Read calls, then a seem backup of the same
// 1000 records into a fresh folder.
void BM_SeemBackupAgainstBareReads(benchmark::State& state) {
    OpenRig open;
    for (int record = 1; record <= SEEM_RECORDS; ++record)
        open.rig.phone.storage()->putSeem(BENCH_SEEM, static_cast<uint16_t>(record),
                                          std::vector<uint8_t>(16 + record % 48, static_cast<uint8_t>(record)));
    const std::vector<SeemRange> range{SeemRange_Parse("0300", "bench")};
    std::vector<uint8_t> buffer(CORVANE_MAX_REPLY_DATA);
    double bare = 0, backup = 0;
    long failures = 0;
    for (auto _ : state) {
        const fs::path folder = Scratch("seems");
        const auto start = Clock::now();
        for (int record = 1; record <= SEEM_RECORDS; ++record)
            if (Seem_Read(BENCH_SEEM, static_cast<uint32_t>(record), 0, 0, buffer.data()) < 0) ++failures;
        const auto middle = Clock::now();
        SeemBackup_Run(Connect, range, folder);
        bare += Seconds(middle - start);
        backup += Seconds(Clock::now() - middle);
    }
    fs::remove_all(Scratch("seems"));
    state.counters["bare_ms"] = 1000 * bare / static_cast<double>(state.iterations());
    state.counters["backup_ms"] = 1000 * backup / static_cast<double>(state.iterations());
    state.counters["ratio_to_bare_reads"] = backup / bare;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_SeemBackupAgainstBareReads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Each iteration: every file fetched as `corvane get` fetches it, then a
// whole-phone backup of the same files into a fresh folder.
void BM_PhoneBackupAgainstGet(benchmark::State& state) {
    OpenRig open;
    for (int i = 0; i < FILES; ++i) {
        std::vector<uint8_t> content(FILE_SIZE);
        for (uint32_t b = 0; b < FILE_SIZE; ++b) content[b] = static_cast<uint8_t>(b * 7 + i);
        open.rig.phone.storage()->putFile("/a/bench/file" + std::to_string(i) + ".bin", content);
    }
    double get = 0, backup = 0;
    for (auto _ : state) {
        const fs::path gets = Scratch("get");
        fs::create_directories(gets);
        PhoneBackupOptions options;
        options.folder = Scratch("phone");
        const auto start = Clock::now();
        for (int i = 0; i < FILES; ++i) {
            // As `corvane get /a/bench/fileN.bin FOLDER` does it.
            TransferRequest request;
            request.sources = {"/a/bench/file" + std::to_string(i) + ".bin"};
            request.destination = gets.string();
            Transfer_Run(Exports(), Direction::FromPhone, Plan_FromPhone(Exports(), request), TransferSettings{});
        }
        const auto middle = Clock::now();
        PhoneBackup_Run(Connect, options);
        get += Seconds(middle - start);
        backup += Seconds(Clock::now() - middle);
    }
    fs::remove_all(Scratch("get"));
    fs::remove_all(Scratch("phone"));
    const double bytes = double{FILES} * FILE_SIZE * static_cast<double>(state.iterations());
    state.counters["get_KiB_per_s"] = bytes / get / 1024;
    state.counters["backup_KiB_per_s"] = bytes / backup / 1024;
    state.counters["throughput_ratio_to_get"] = get / backup;
}
BENCHMARK(BM_PhoneBackupAgainstGet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
