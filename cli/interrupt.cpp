#include "interrupt.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<int> requested{0};

void OnSignal(int) { requested.store(1, std::memory_order_relaxed); }

}  // namespace

void Interrupt_Install() {
    requested.store(0, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the tool at once (a phone that does not answer
    // keeps a transaction waiting up to 40 s).
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupt_Requested() { return requested.load(std::memory_order_relaxed) != 0; }

void Interrupt_Clear() { Interrupt_Install(); }
