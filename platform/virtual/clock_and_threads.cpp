// The virtual PC's clock and scheduler, and the threads it runs.
#include "platform/virtual/pc_internals.h"

namespace vpc {

// ---------------------------------------------------------------------------
// Time and scheduling

uint64_t VirtualPc::nowLocked() {
    if (options_.mode == ClockMode::Virtual) return now_;
    const auto elapsed = std::chrono::steady_clock::now() - realStart_;
    return static_cast<uint64_t>(std::chrono::duration<double, std::milli>(elapsed).count() *
                                 options_.speed);
}

uint64_t VirtualPc::nowMs() {
    Lock lk(mutex_);
    return nowLocked();
}

uint32_t VirtualPc::tickCount() {
    Lock lk(mutex_);
    return static_cast<uint32_t>(options_.startTick + nowLocked());
}

void VirtualPc::changed() {
    if (options_.mode == ClockMode::Real) realCv_.notify_all();
}

void VirtualPc::schedule(uint32_t delayMs, std::function<void()> action) {
    Lock lk(mutex_);
    timers_.push_back({nowLocked() + delayMs, timerOrder_++, std::move(action)});
    changed();
}

void VirtualPc::exclusively(const std::function<void()>& action) {
    Lock lk(mutex_);
    action();
    changed();
}

void VirtualPc::runDueTimers(Lock&) {
    for (;;) {
        const uint64_t now = nowLocked();
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due > now) continue;
            if (due == timers_.end() || it->due < due->due ||
                (it->due == due->due && it->order < due->order))
                due = it;
        }
        if (due == timers_.end()) return;
        std::function<void()> action = std::move(due->action);
        timers_.erase(due);
        action();
        changed();
    }
}

bool VirtualPc::waitUntil(Lock& lk, const std::function<bool()>& ready, uint64_t deadline) {
    SimThread* me = self();
    if (options_.mode == ClockMode::Virtual) {
        if (me == nullptr) {
            std::fprintf(stderr, "virtual PC: a thread it does not know made a blocking call\n");
            std::abort();
        }
        return waitVirtual(lk, me, ready, deadline);
    }
    return waitReal(lk, me, ready, deadline);
}

bool VirtualPc::waitVirtual(Lock& lk, SimThread* me, const std::function<bool()>& ready,
                            uint64_t deadline) {
    runDueTimers(lk);
    if (!me->suspended && !terminating_) {
        if (ready()) return true;
        if (now_ >= deadline) return false;
    }
    me->blocked = true;
    me->ready = &ready;
    me->deadline = deadline;
    handTo(lk, me, pickNext(lk));
    me->blocked = false;
    me->ready = nullptr;
    if (terminating_ && me->number != 0) throw SimThreadExit{};
    return ready();
}

VirtualPc::SimThread* VirtualPc::pickNext(Lock& lk) {
    for (;;) {
        runDueTimers(lk);
        for (auto& t : threads_) {
            if (t->exited) continue;
            if (terminating_ && t->number != 0) return t.get();
            if (t->suspended) continue;
            if (!t->started) return t.get();
            if (t->blocked && (now_ >= t->deadline || (*t->ready)())) return t.get();
        }
        uint64_t next = kNever;
        for (auto& t : threads_)
            if (!t->exited && t->started && t->blocked && !t->suspended) next = std::min(next, t->deadline);
        for (auto& timer : timers_) next = std::min(next, timer.due);
        if (next == kNever) deadlock();
        now_ = std::max(now_, next);
    }
}

void VirtualPc::handTo(Lock& lk, SimThread* me, SimThread* next) {
    runner_ = next;
    if (next == me) return;
    next->cv.notify_one();
    if (me != nullptr) me->cv.wait(lk, [&] { return runner_ == me; });
}

void VirtualPc::deadlock() {
    std::fprintf(stderr, "virtual PC: every thread waits for ever (at %llu ms)\n",
                 static_cast<unsigned long long>(now_));
    for (auto& t : threads_)
        std::fprintf(stderr, "  thread %d: started %d exited %d suspended %d blocked %d\n", t->number,
                     t->started, t->exited, t->suspended, t->blocked);
    std::abort();
}

bool VirtualPc::waitReal(Lock& lk, SimThread* me, const std::function<bool()>& ready,
                         uint64_t deadline) {
    for (;;) {
        runDueTimers(lk);
        if (terminating_ && me != nullptr) throw SimThreadExit{};
        const bool ok = ready();
        const uint64_t now = nowLocked();
        if (ok || now >= deadline) return ok;
        uint64_t wake = deadline;
        for (auto& timer : timers_) wake = std::min(wake, timer.due);
        if (wake == kNever) {
            realCv_.wait(lk);
        } else {
            const double realMs = static_cast<double>(wake - now) / options_.speed;
            realCv_.wait_for(lk, std::chrono::duration<double, std::milli>(std::max(realMs, 0.05)));
        }
    }
}

// A paused thread keeps the PC's timers going while it waits: it may be the
// only thread in the PC.
void VirtualPc::passGate(Lock& lk, SimThread* me) {
    while (me->suspended && !terminating_) waitRealOnce(lk);
}

// One wait on the PC's condition, until something changes or the next timer is due.
void VirtualPc::waitRealOnce(Lock& lk) {
    runDueTimers(lk);
    uint64_t wake = kNever;
    for (auto& timer : timers_) wake = std::min(wake, timer.due);
    if (wake == kNever) {
        realCv_.wait(lk);
        return;
    }
    const uint64_t now = nowLocked();
    const double realMs = wake > now ? static_cast<double>(wake - now) / options_.speed : 0.0;
    realCv_.wait_for(lk, std::chrono::duration<double, std::milli>(std::max(realMs, 0.05)));
}

void VirtualPc::enterCall(Lock& lk) {
    runDueTimers(lk);
    SimThread* me = self();
    if (me != nullptr && options_.mode == ClockMode::Real) {
        if (terminating_) throw SimThreadExit{};
        me->inPlatform = true;
        changed();
        passGate(lk, me);
    }
}

// Never throws: it also runs while a thread unwinds at shutdown.
void VirtualPc::leaveCall(Lock& lk) {
    SimThread* me = self();
    if (me != nullptr && options_.mode == ClockMode::Real) {
        passGate(lk, me);
        me->inPlatform = false;
    }
}

void VirtualPc::advance(uint32_t ms) {
    Lock lk(mutex_);
    const uint64_t deadline = nowLocked() + ms;
    waitUntil(lk, [] { return false; }, deadline);
}

bool VirtualPc::runUntil(const std::function<bool()>& condition, uint32_t maxMs) {
    Lock lk(mutex_);
    const uint64_t deadline = nowLocked() + maxMs;
    return waitUntil(lk, condition, deadline);
}

void VirtualPc::stopThreads() {
    std::vector<std::thread> joinable;
    {
        Lock lk(mutex_);
        terminating_ = true;
        auto othersExited = [this] {
            for (auto& t : threads_)
                if (t->number != 0 && !t->exited) return false;
            return true;
        };
        if (options_.mode == ClockMode::Virtual) {
            SimThread* me = self();
            if (me != nullptr) waitVirtual(lk, me, othersExited, kNever);
        } else {
            changed();
            while (!othersExited()) waitRealOnce(lk);
        }
        for (auto& t : threads_)
            if (t->thread.joinable()) joinable.push_back(std::move(t->thread));
    }
    for (auto& t : joinable) t.join();
}

void VirtualPc::sleep(uint32_t ms) {
    CallScope scope(*this);
    record({.name = "Sleep", .code = ms});
    waitUntil(scope.lock, [] { return false; }, nowLocked() + ms);
}

// ---------------------------------------------------------------------------
// Threads

PlatformHandle VirtualPc::createThread(PlatformThreadProc proc, void* parameter) {
    CallScope scope(*this);
    if (consumeFault(FaultPoint::CreateThread, "")) {
        record({.name = "CreateThread", .handle = PLATFORM_NO_HANDLE, .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    auto t = std::make_unique<SimThread>();
    SimThread* thread = t.get();
    thread->number = static_cast<int>(threads_.size());
    thread->proc = proc;
    thread->parameter = parameter;
    threads_.push_back(std::move(t));
    const PlatformHandle h = newHandle(HandleKind::Thread);
    handles_[h]->thread = thread;
    record({.name = "CreateThread", .handle = h});

    thread->thread = std::thread([this, thread] {
        tlsThread = {this, thread};
        if (options_.mode == ClockMode::Virtual) {
            Lock lk(mutex_);
            thread->cv.wait(lk, [&] { return runner_ == thread; });
            thread->started = true;
            if (terminating_) {
                thread->exited = true;
                handTo(lk, nullptr, pickNext(lk));
                return;
            }
        } else {
            Lock lk(mutex_);
            thread->started = true;
        }
        try {
            thread->proc(thread->parameter);
        } catch (const SimThreadExit&) {
        }
        Lock lk(mutex_);
        thread->exited = true;
        thread->blocked = false;
        if (options_.mode == ClockMode::Virtual) {
            handTo(lk, nullptr, pickNext(lk));
        } else {
            changed();
        }
    });
    return h;
}

void VirtualPc::suspendThread(PlatformHandle thread) {
    CallScope scope(*this);
    Lock& lk = scope.lock;
    record({.name = "SuspendThread", .handle = thread});
    HandleEntry* e = entry(thread, HandleKind::Thread);
    if (e == nullptr) return;
    SimThread* target = e->thread;
    target->suspended = true;
    changed();
    SimThread* me = self();
    if (options_.mode == ClockMode::Virtual) {
        // Another thread is parked in a platform call and will not be picked;
        // a thread that suspends itself gives the turn away until resumed.
        if (target == me) waitVirtual(lk, me, [] { return true; }, kNever);
        return;
    }
    if (target == me) {
        passGate(lk, me);
        return;
    }
    // The target stops at its next platform call; wait until it is there.
    while (!target->inPlatform && !target->exited && target->started && !terminating_) waitRealOnce(lk);
}

void VirtualPc::resumeThread(PlatformHandle thread) {
    CallScope scope(*this);
    record({.name = "ResumeThread", .handle = thread});
    if (HandleEntry* e = entry(thread, HandleKind::Thread)) e->thread->suspended = false;
    changed();
}

}  // namespace vpc
