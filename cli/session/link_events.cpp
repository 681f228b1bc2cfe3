/*
 * Keeps the library's status reports in one process-wide queue. The callback, which may run on the
 * library's watcher thread, appends each report, counts connects, records the last status and
 * wakes the waiters. Session_Start must come first, because it records our thread and hands the
 * callback to P2K_Init. Readers either take events in order or wait for the connect count to pass
 * a value they read earlier. Both kinds of wait sleep in slices of at most 50 ms, so Ctrl-C is
 * noticed even when no event comes.
 */
#include "session/link_events.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "backup/terminal.h"
#include "exit_status.h"
#include "interrupt.h"

namespace {

constexpr auto INTERRUPT_CHECK = std::chrono::milliseconds(50);

// Written by the callback on the watcher thread, read on ours. Never
// destroyed: the watcher may still call the callback while the process ends.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LinkEvent> events;
    std::thread::id ourThread;
    // It is atomic so that Session_PhoneConnected can read it without taking the mutex.
    std::atomic<int32_t> lastStatus{0};
    uint64_t connects = 0;  // under the mutex
    bool echo = false;
};

EventQueue& Queue() {
    static EventQueue* queue = new EventQueue;
    return *queue;
}

void CORVANE_CALL OnStatus(int32_t status) {
    EventQueue& q = Queue();
    {
        std::lock_guard lock(q.mutex);
        q.lastStatus.store(status, std::memory_order_relaxed);
        // The count only grows, so a waiter can compare it against a value it read earlier.
        if (status == 1) ++q.connects;
        // fromWatcher is true when the callback runs on any thread other than the one
        // Session_Start recorded.
        q.events.push_back({status, std::this_thread::get_id() != q.ourThread, std::chrono::system_clock::now()});
    }
    q.changed.notify_all();
}

}  // namespace

void Session_Start(const CorvaneLibrary& library) {
    // The thread is recorded before P2K_Init, so even a report made during the init is classed
    // correctly.
    Queue().ourThread = std::this_thread::get_id();
    library.P2K_Init(OnStatus);
}

std::optional<LinkEvent> Session_NextEvent(std::chrono::milliseconds timeout) {
    EventQueue& q = Queue();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(q.mutex);
    while (q.events.empty()) {
        if (Interrupt_Requested()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // Each wait lasts at most 50 ms; with 120 ms left it waits 50, then 50, then 20, checking
        // for Ctrl-C between the waits.
        q.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(INTERRUPT_CHECK, deadline - now));
    }
    LinkEvent event = q.events.front();
    q.events.pop_front();
    return event;
}

uint64_t Session_ConnectsTold() {
    EventQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    return q.connects;
}

void Session_WaitForConnectAfter(uint64_t told, double waitSeconds) {
    EventQueue& q = Queue();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(waitSeconds * 1000));
    std::unique_lock lock(q.mutex);
    // Any connect counted after `told` was read ends the wait, even one already followed by a
    // disconnect.
    while (q.connects <= told) {
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, "interrupted while waiting for phone");
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw ToolError(ExitStatus::NoPhone, fmt::format("no phone within {:g} s", waitSeconds));
        q.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(INTERRUPT_CHECK, deadline - now));
    }
}

// Any status other than 1 counts as not connected.
bool Session_PhoneConnected() { return Queue().lastStatus.load(std::memory_order_relaxed) == 1; }

void Session_EchoEvents(bool on) { Queue().echo = on; }

std::string Session_EventText(const LinkEvent& event) {
    return event.status == 1 ? "phone connected" : "phone disconnected";
}

void Session_WaitForPhone(const CorvaneLibrary& library, double waitSeconds) {
    (void)library;
    // For people at a terminal; scripts get the time-out's message alone.
    if (Terminal_StderrIsTerminal()) fmt::print(stderr, "waiting for phone (up to {:g} s)...\n", waitSeconds);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(waitSeconds * 1000));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wait is clamped at zero, so after the deadline one more call still returns an event
        // that is already queued, without waiting.
        const auto event = Session_NextEvent(std::max(left, std::chrono::milliseconds(0)));
        if (event && Queue().echo) fmt::print(stderr, "{}\n", Session_EventText(*event));
        // Disconnect events are taken and dropped (printed when echo is on); only a connect ends
        // the wait.
        if (event && event->status == 1) return;
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, "interrupted while waiting for phone");
        // The time-out is raised only when no event came, so an event taken at the deadline is
        // still looked at first.
        if (!event && std::chrono::steady_clock::now() >= deadline)
            throw ToolError(ExitStatus::NoPhone, fmt::format("no phone within {:g} s", waitSeconds));
    }
}
