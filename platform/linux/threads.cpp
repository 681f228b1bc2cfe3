// Threads with a pause gate, the tick count and Sleep.
//
// Linux has no SuspendThread. The library needs a thread that another thread,
// or the thread itself, can stop and later resume, and that takes no step of
// its own while stopped. Each thread started here passes a gate on entry to
// and on exit from every platform call; a suspended thread waits at the gate.
// Suspending another thread returns once that thread is inside a platform call
// (the application's callback counts as one), so it stops at the latest when
// that call returns, before any further step. Suspensions count as Windows
// counts them.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/linux/linux_backend.h"
#include "platform/keep_loaded.h"
#include "platform/posix/least_timer_slack.h"

namespace lnx {
namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
};

Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

class Thread : public Object {
public:
    PlatformThreadProc proc = nullptr;
    void* parameter = nullptr;
    // Guarded by the gate's mutex.
    uint32_t suspendCount = 0;
    int callDepth = 0;
    bool ended = false;
};

thread_local std::shared_ptr<Thread> self;

// Waits while the calling thread is suspended. Called with the gate locked.
void WaitWhileSuspended(std::unique_lock<std::mutex>& lock, Thread& me) {
    TheGate().changed.wait(lock, [&] { return me.suspendCount == 0; });
}

void* ThreadStart(void* argument) {
    auto* holder = static_cast<std::shared_ptr<Thread>*>(argument);
    self = std::move(*holder);
    delete holder;
    self->proc(self->parameter);
    std::lock_guard lock(TheGate().mutex);
    self->ended = true;
    TheGate().changed.notify_all();
    return nullptr;
}

}  // namespace

GateScope::GateScope() {
    Thread* me = self.get();
    if (me == nullptr) return;
    std::unique_lock lock(TheGate().mutex);
    if (me->callDepth++ == 0) {
        TheGate().changed.notify_all();
        WaitWhileSuspended(lock, *me);
    }
}

GateScope::~GateScope() {
    Thread* me = self.get();
    if (me == nullptr) return;
    std::unique_lock lock(TheGate().mutex);
    if (me->callDepth == 1) WaitWhileSuspended(lock, *me);
    --me->callDepth;
}

}  // namespace lnx

using namespace lnx;

PlatformHandle Platform_CreateThread(PlatformThreadProc proc, void* parameter) {
    GateScope gate;
    // The thread runs for the life of the process: the library must stay mapped.
    Platform_KeepLibraryLoaded();
    auto thread = std::make_shared<Thread>();
    thread->proc = proc;
    thread->parameter = parameter;
    auto* holder = new std::shared_ptr<Thread>(thread);
    pthread_t id;
    if (pthread_create(&id, nullptr, ThreadStart, holder) != 0) {
        delete holder;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return PLATFORM_NO_HANDLE;
    }
    pthread_detach(id);
    return AddHandle(thread);
}

void Platform_SuspendThread(PlatformHandle handle) {
    std::shared_ptr<Thread> target = FindHandleOf<Thread>(handle);
    if (target == nullptr) return;
    std::unique_lock lock(TheGate().mutex);
    ++target->suspendCount;
    if (target == self) {
        // A thread that suspends itself stops right here.
        WaitWhileSuspended(lock, *target);
        return;
    }
    // The target stops at its next gate; wait until it is inside a platform
    // call (or the application's code), from which it cannot step out while
    // suspended. The library's own code between two calls never blocks.
    TheGate().changed.wait(lock, [&] {
        return target->callDepth > 0 || target->ended || target->suspendCount == 0;
    });
}

uint32_t Platform_ResumeThread(PlatformHandle handle) {
    GateScope gate;
    std::shared_ptr<Thread> target = FindHandleOf<Thread>(handle);
    if (target == nullptr) return PLATFORM_RESUME_FAILED;
    std::lock_guard lock(TheGate().mutex);
    const uint32_t before = target->suspendCount;
    if (before > 0) --target->suspendCount;
    TheGate().changed.notify_all();
    return before;
}

void Platform_CallApplication(PlatformStatusProc callback, int32_t status) {
    // Inside the gate: a suspension finds the thread stopped already, and it
    // takes effect as the callback returns.
    GateScope gate;
    callback(status);
}

uint32_t Platform_GetTickCount() {
    GateScope gate;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void Platform_Sleep(uint32_t milliseconds) {
    GateScope gate;
    LeastTimerSlack precise;
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    constexpr long NS_PER_MS = 1000000L;
    constexpr long NS_PER_S = 1000000000L;
    end.tv_sec += static_cast<time_t>(milliseconds / 1000);
    end.tv_nsec += static_cast<long>(milliseconds % 1000) * NS_PER_MS;
    if (end.tv_nsec >= NS_PER_S) {
        ++end.tv_sec;
        end.tv_nsec -= NS_PER_S;
    }
    // Slept through in full, to the end fixed at the start: a signal neither
    // cuts the pause short nor lengthens it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}
