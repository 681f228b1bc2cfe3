// File read and write throughput through the virtual phone answering at once,
// in real time: KiB/s, and the ratio to 1024 bytes per 1 ms, the floor that
// the transaction's own 1 ms pause before each read sets for 1024-byte chunks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "api/Corvane.h"
#include "core/library_state.h"
#include "bench/open_rig.h"
#include "phone/pc_phone_host.h"

namespace {

constexpr uint32_t FILE_SIZE = 256 * 1024;
constexpr double FLOOR_BYTES_PER_MS = 1024.0;
constexpr const char* FILE_NAME = "/a/bench.bin";

void Report(benchmark::State& state, double elapsedMs, long failures) {
    const double bytes = static_cast<double>(FILE_SIZE) * static_cast<double>(state.iterations());
    const double bytesPerMs = bytes / elapsedMs;
    state.counters["KiB_per_s"] = bytesPerMs * 1000.0 / 1024.0;
    state.counters["ratio_to_1024B_per_ms"] = bytesPerMs / FLOOR_BYTES_PER_MS;
    state.counters["failures"] = static_cast<double>(failures);
}

// Each iteration writes the whole file from its start.
void BM_FileWrite(benchmark::State& state) {
    OpenRig open;
    const std::vector<uint8_t> data(FILE_SIZE, 0x5A);
    long failures = File_Create(FILE_NAME, 0) == 0 ? 0 : 1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (File_SetPointer(0, 0) != 0) ++failures;
        if (File_Write(data.data(), FILE_SIZE) != 0) ++failures;
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    File_Close();
    Report(state, elapsedMs, failures);
}
BENCHMARK(BM_FileWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Each iteration reads the whole file from its start.
void BM_FileRead(benchmark::State& state) {
    OpenRig open;
    open.rig.phone.storage()->putFile(FILE_NAME, std::vector<uint8_t>(FILE_SIZE, 0xA5));
    std::vector<uint8_t> buffer(FILE_SIZE);
    long failures = File_Create(FILE_NAME, 0) == 0 ? 0 : 1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (File_SetPointer(0, 0) != 0) ++failures;
        if (File_Read(buffer.data(), FILE_SIZE) != 0) ++failures;
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    File_Close();
    Report(state, elapsedMs, failures);
}
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
