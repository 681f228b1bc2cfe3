// watch: every connect and disconnect with a time stamp, until Ctrl-C.
#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/core.h>

#include "commands.h"
#include "interrupt.h"
#include "session/link_events.h"

namespace {

// The wait passed to each Session_NextEvent call; between calls the loop checks again for Ctrl-C
// or a cancel.
constexpr std::chrono::milliseconds POLL{200};

std::string TimeStamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // The sub-second part of the same instant, which to_time_t drops: 5123 ms since the epoch
    // gives 5 s and 123, printed as .123.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The reentrant form fills this caller-owned tm instead of a shared static buffer.
    localtime_r(&seconds, &local);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", local, millis);
}

void RunWatch(const GlobalOptions& global) {
    StartLibrary(global);
    fmt::print(stderr, "watching for the phone; Ctrl-C ends\n");
    while (!Interrupt_Requested()) {
        const auto event = Session_NextEvent(POLL);
        // No event within the wait: loop back and check for an interrupt again.
        if (!event) continue;
        fmt::print("{} {}\n", TimeStamp(event->when), event->status ? "connected" : "disconnected");
        // Flushes each line so a pipe or a file sees each event as it comes, not when a buffer
        // fills.
        std::fflush(stdout);
    }
}

}  // namespace

void AddWatchCommand(CLI::App& app, const GlobalOptions& global) {
    AddCommand(app, "watch", "Print each connect and disconnect with a time stamp until Ctrl-C")
        ->callback([&global] { RunWatch(global); });
}
