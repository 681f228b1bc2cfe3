// The Linux backend's cost per control transfer against a bare libusb loop on
// the same emulated device: the core's control-in request (event, overlapped
// request, wait, completion status) through the backend, and libusb's own
// synchronous control transfer, each a poll of the emulated phone. The run
// ends with the ratio of the two (target: at most 1.2).
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/library_state.h"
#include "link/usb_requests.h"
#include "support/emulated_phone.h"
#include "support/umockdev_restart.h"
#include "watcher/watcher.h"

namespace {

// Both benchmarks send this same poll, so the two timings compare like with like. The request type
// and request fill the first two setup bytes, and POLL_LENGTH is the 8 bytes asked for.
constexpr uint8_t POLL_REQUEST_TYPE = 0xC1;
constexpr uint8_t POLL_REQUEST = 0x00;
constexpr uint16_t POLL_LENGTH = 8;
constexpr unsigned BARE_TIMEOUT_MS = 1000;

// Each benchmark leaves its microseconds per transfer here for main. A 0 means that benchmark did
// not run to its end (skipped or filtered out), and main then prints no ratio.
double backendUsPerTransfer = 0;
double bareUsPerTransfer = 0;

// Real time since start, divided by the iteration count: 2,000,000 us over 40,000 iterations gives
// 50 us per transfer.
double MicrosecondsPer(std::chrono::steady_clock::time_point start, int64_t iterations) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(iterations);
}

// Uses libState.deviceHandle, which main's Watch_FindPhone must have opened before any benchmark
// runs.
void BM_BackendControlIn(benchmark::State& state) {
    uint8_t area[12];
    uint32_t length = 0;
    long failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The area is refilled on every iteration, so each call starts from the same setup bytes
        // whatever the previous call left there; its last 3 bytes stay zero.
        std::memset(area, 0, sizeof area);
        // The transaction's poll, as the core builds it (interface 8).
        const uint8_t setup[9] = {POLL_REQUEST_TYPE, POLL_REQUEST, 0, 0, 8, 0, POLL_LENGTH, 0, 0};
        std::memcpy(area, setup, sizeof setup);
        // A failed call is counted, not fatal, so a time is still reported beside the failures
        // counter.
        if (Usb_ControlIn(libState.deviceHandle, area, &length, sizeof area) != 0) ++failures;
    }
    backendUsPerTransfer = MicrosecondsPer(start, state.iterations());
    state.counters["us_per_transfer"] = backendUsPerTransfer;
    state.counters["failures"] = static_cast<double>(failures);
}

void BM_BareLibusbControlTransfer(benchmark::State& state) {
    libusb_context* context = nullptr;
    libusb_init(&context);
    libusb_device_handle* handle = nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    // Takes the first device at bus 1, address 2; the loop stops as soon as a handle is open.
    for (ssize_t i = 0; i < count && handle == nullptr; ++i)
        if (libusb_get_bus_number(list[i]) == 1 && libusb_get_device_address(list[i]) == 2) libusb_open(list[i], &handle);
    libusb_free_device_list(list, 1);
    // On this skip, bareUsPerTransfer stays 0, so main prints no ratio.
    if (handle == nullptr || libusb_claim_interface(handle, EmulatedPhone::kCommandInterface) != 0) {
        state.SkipWithError("cannot open the emulated phone with libusb");
        return;
    }
    uint8_t reply[POLL_LENGTH];
    long failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Only a negative return, a libusb error, counts as a failure; a short reply does not.
        if (libusb_control_transfer(handle, POLL_REQUEST_TYPE, POLL_REQUEST, 0, EmulatedPhone::kCommandInterface, reply,
                                    POLL_LENGTH, BARE_TIMEOUT_MS) < 0)
            ++failures;
    }
    bareUsPerTransfer = MicrosecondsPer(start, state.iterations());
    state.counters["us_per_transfer"] = bareUsPerTransfer;
    state.counters["failures"] = static_cast<double>(failures);
    libusb_release_interface(handle, EmulatedPhone::kCommandInterface);
    libusb_close(handle);
    libusb_exit(context);
}

BENCHMARK(BM_BackendControlIn)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLibusbControlTransfer)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    RestartUnderUmockdev(argv);
    // The emulated phone lives until the process ends.
    auto* phone = new EmulatedPhone;
    // The phone is put in command mode before discovery; main goes no further unless
    // Watch_FindPhone leaves linkStatus at 1.
    phone->phone.setMode(PhoneMode::Command);
    Watch_FindPhone();
    if (libState.linkStatus != 1) {
        std::fprintf(stderr, "the emulated phone was not found\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (backendUsPerTransfer > 0 && bareUsPerTransfer > 0)
        std::printf("backend %.1f us, bare libusb %.1f us per control transfer: ratio %.3f (target <= 1.2)\n",
                    backendUsPerTransfer, bareUsPerTransfer, backendUsPerTransfer / bareUsPerTransfer);
    return 0;
}
