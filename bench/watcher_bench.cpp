// The watcher's cost in real time on the virtual PC:
//  - the CPU time the process uses per second while the phone is connected and
//    idle (the watcher then sits in its wait for the phone to go; the figure is
//    an upper bound on the watcher's share, since it counts every thread);
//  - the time from a phone being plugged in to the application's 1, against the
//    1000 ms pause that each of the watcher's cycles begins with.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include "core/library_state.h"
#include "phone/pc_phone_host.h"
#include "watcher/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double CYCLE_PAUSE_MS = CYCLE_START_PAUSE_MS;
constexpr int CONNECTED_SECONDS = 3;
constexpr int ATTACH_TRIALS = 4;

std::atomic<int> connects{0};
std::atomic<Clock::time_point::rep> lastConnectAt{0};

void CORVANE_CALL OnStatus(int32_t status) {
    if (status == 1) {
        lastConnectAt = Clock::now().time_since_epoch().count();
        connects.fetch_add(1);
    }
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool WaitFor(const std::atomic<int>& counter, int value, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (counter.load() < value) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int main() {
    LibraryState_ResetForTests();
    PhoneRig rig(vpc::PcOptions{.mode = vpc::ClockMode::Real, .recordCalls = false});
    P2K_Init(OnStatus);
    if (!WaitFor(connects, 1, 5000)) {
        std::fprintf(stderr, "watcher_bench: the phone was not found\n");
        return 1;
    }

    // Idle while connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpuStart = ProcessCpuMs();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(CONNECTED_SECONDS));
    const double cpuMs = ProcessCpuMs() - cpuStart;
    const double wallS = std::chrono::duration<double>(Clock::now() - wallStart).count();
    std::printf("connected, idle: %.3f ms of CPU per second (target < 1 ms)\n", cpuMs / wallS);

    // Plug the phone in at a random moment of the watcher's search cycle.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> offsetMs(0, 999);
    double totalMs = 0, worstMs = 0;
    for (int trial = 0; trial < ATTACH_TRIALS; ++trial) {
        // Past the watcher's pause after a disconnection, into its search cycles.
        rig.phone.setMode(PhoneMode::Off);
        std::this_thread::sleep_for(std::chrono::milliseconds(int(DISCONNECT_PAUSE_MS) + 200 + offsetMs(random)));
        const int before = connects.load();
        const auto pluggedAt = Clock::now();
        rig.phone.setMode(PhoneMode::Command);
        if (!WaitFor(connects, before + 1, 5000)) {
            std::fprintf(stderr, "watcher_bench: no 1 after the phone came back\n");
            return 1;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(lastConnectAt.load())) -
                                                      pluggedAt)
                .count();
        totalMs += ms;
        if (ms > worstMs) worstMs = ms;
    }
    const double meanMs = totalMs / ATTACH_TRIALS;
    std::printf("plugged in to the 1: mean %.1f ms, worst %.1f ms over %d trials; "
                "mean / cycle pause = %.2f, worst / cycle pause = %.2f\n",
                meanMs, worstMs, ATTACH_TRIALS, meanMs / CYCLE_PAUSE_MS, worstMs / CYCLE_PAUSE_MS);
    std::fflush(stdout);
    std::_Exit(0);  // the watcher thread runs for the life of the process, as in an application
}
