// Time per command transaction against a virtual phone that answers at once,
// in real time, as a ratio to the 1 ms floor that the transaction's own pause
// before the read sets; and the heap allocations the library makes per
// transaction (those of the simulated PC and phone are not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/library_state.h"
#include "phone/pc_phone_host.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

std::atomic<long> libraryAllocations{0};
thread_local bool countingThread = false;

void Count() {
    if (countingThread && !vpc::InPlatformCall()) libraryAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    Count();
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }
void* operator new(size_t n) {
    Count();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }

namespace {

constexpr uint32_t ECHO = PHONE_CMD_ECHO;

// With `captureFile`, the library captures every request into it (CORVANE_CAPTURE).
void RunTransactions(benchmark::State& state, const char* captureFile) {
    if (captureFile != nullptr) {
        std::remove(captureFile);
        setenv("CORVANE_CAPTURE", captureFile, 1);
    } else {
        unsetenv("CORVANE_CAPTURE");
    }
    LibraryState_ResetForTests();
    PhoneRig rig(vpc::PcOptions{.mode = vpc::ClockMode::Real, .recordCalls = false});
    const std::string path = rig.host.commandInterfacePath();
    libState.deviceHandle = Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                PLATFORM_OPEN_EXISTING, 0, 0);
    const uint8_t payload[16] = {1, 2, 3};
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    long failures = 0;
    libraryAllocations = 0;
    countingThread = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (P2K_SendCMD(ECHO, payload, sizeof payload, reply, &length) != 0) ++failures;
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    countingThread = false;
    const double perTransactionMs = elapsedMs / static_cast<double>(state.iterations());
    state.counters["ms_per_transaction"] = perTransactionMs;
    state.counters["ratio_to_1ms_floor"] = perTransactionMs / 1.0;
    state.counters["library_allocs_per_transaction"] =
        static_cast<double>(libraryAllocations.load()) / static_cast<double>(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
    LibraryState_ResetForTests();
    if (captureFile != nullptr) {
        unsetenv("CORVANE_CAPTURE");
        std::remove(captureFile);
    }
}

void BM_Transaction(benchmark::State& state) { RunTransactions(state, nullptr); }
BENCHMARK(BM_Transaction)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same with the capture on: six records of about 100 bytes per transaction.
void BM_TransactionCapturing(benchmark::State& state) {
    RunTransactions(state, "/tmp/corvane-transaction-bench.pcapng");
}
BENCHMARK(BM_TransactionCapturing)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
