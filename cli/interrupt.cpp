/*
 * Keeps two flags: requested, set from the system handler through OnRequest, and cancelled, set by
 * Interrupt_Cancel. Interrupt_Requested reports either; Interrupt_FromSignal reports only the
 * first.
 */
#include "interrupt.h"

#include <atomic>

#include "interrupt_system.h"

namespace {

std::atomic<int> requested{0};
std::atomic<int> cancelled{0};

// Only one atomic store, which makes it fit to run inside a signal handler.
void OnRequest() { requested.store(1, std::memory_order_relaxed); }

}  // namespace

void Interrupt_Install() {
    requested.store(0, std::memory_order_relaxed);
    cancelled.store(0, std::memory_order_relaxed);
    InterruptSystem_Arm(OnRequest);
}

bool Interrupt_Requested() {
    return requested.load(std::memory_order_relaxed) != 0 || cancelled.load(std::memory_order_relaxed) != 0;
}

bool Interrupt_FromSignal() { return requested.load(std::memory_order_relaxed) != 0; }

// Also re-arms the system handler, which the first signal disarmed.
void Interrupt_Clear() { Interrupt_Install(); }

void Interrupt_Cancel() { cancelled.store(1, std::memory_order_relaxed); }

void Interrupt_ClearCancel() { cancelled.store(0, std::memory_order_relaxed); }
