// The virtual PC's clock and scheduler, and the threads it runs.
#include "platform/posix/least_timer_slack.h"
#include "platform/virtual/pc_internals.h"

namespace vpc {

// ---------------------------------------------------------------------------
// Time and scheduling

uint64_t VirtualPc::nowLocked() {
    // In virtual mode the clock is the stored now_, which only pickNext moves forward. In real
    // mode it is steady-clock time since realStart_, scaled by speed and truncated: 250 ms of real
    // time at speed 4 reads 1000.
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
    // The sum is cut to 32 bits, so the count wraps once startTick plus PC time passes 2^32-1.
    return static_cast<uint32_t>(options_.startTick + nowLocked());
}

void VirtualPc::changed() {
    // Only real-mode waiters sleep on realCv_. In virtual mode pickNext re-tests every waiter's
    // condition itself, so there is nothing to wake.
    if (options_.mode == ClockMode::Real) realCv_.notify_all();
}

void VirtualPc::schedule(uint32_t delayMs, std::function<void()> action) {
    Lock lk(mutex_);
    // timerOrder_ rises with each timer, so timers due in the same millisecond run in the order
    // they were scheduled. A delay of 0 makes the timer due at the next runDueTimers.
    timers_.push_back({nowLocked() + delayMs, timerOrder_++, std::move(action)});
    changed();
}

void VirtualPc::exclusively(const std::function<void()>& action) {
    Lock lk(mutex_);
    // Runs under the PC's lock, then wakes real-mode waiters so they re-check whatever the action
    // changed.
    action();
    changed();
}

// Runs due timers one at a time, earliest due first and ties by `order`, re-reading the clock
// after each: an action may schedule new timers, and in real mode time moves on while it runs.
// Actions run with the PC's lock held.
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
        // The action is moved out and its entry erased before it runs: the action may push onto
        // timers_ and invalidate `due`. Each timer therefore runs once.
        std::function<void()> action = std::move(due->action);
        timers_.erase(due);
        action();
        changed();
    }
}

// Returns the value of ready() when the wait ends, so false means the deadline passed first.
// kNever as the deadline means no time limit.
bool VirtualPc::waitUntil(Lock& lk, const std::function<bool()>& ready, uint64_t deadline) {
    SimThread* me = self();
    // Virtual mode lets one known thread run at a time, handing turns between them; a thread with
    // no SimThread has no turn to give away.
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
    // Fast path for a thread that is neither suspended nor being stopped: it returns at once,
    // keeping its turn, if the condition already holds or the deadline has passed.
    if (me->suspendCount == 0 && !terminating_) {
        if (ready()) return true;
        if (now_ >= deadline) return false;
    }
    // These fields let pickNext test this thread's condition and deadline while it sleeps. `ready`
    // points at the caller's function, so it is cleared once the wait ends.
    me->blocked = true;
    me->ready = &ready;
    me->deadline = deadline;
    // Blocks here until pickNext chooses this thread again.
    handTo(lk, me, pickNext(lk));
    me->blocked = false;
    me->ready = nullptr;
    // At shutdown every thread except number 0 unwinds with SimThreadExit, which the thread body
    // in createThread catches.
    if (terminating_ && me->number != 0) throw SimThreadExit{};
    // The condition is re-tested, so a thread woken only because its deadline passed returns
    // false.
    return ready();
}

// The first thread that can run, in thread order; a preempted thread only
// when no other can. When none can, the clock jumps to the next deadline.
VirtualPc::SimThread* VirtualPc::pickNext(Lock& lk) {
    for (;;) {
        runDueTimers(lk);
        // The first pass takes only threads that are not preempted and the second only preempted
        // ones. A preempted thread is therefore picked only when no other thread is runnable.
        for (const bool preemptedOnes : {false, true}) {
            for (auto& t : threads_) {
                if (t->exited) continue;
                // While stopping, any live thread other than 0 is picked, even a suspended one, so
                // that it can exit.
                if (terminating_ && t->number != 0) return t.get();
                if (t->suspendCount > 0) continue;
                // A thread that has not started is picked so it can run up to its first wait.
                if (!t->started) return t.get();
                if (t->preempted != preemptedOnes) continue;
                // A blocked thread becomes runnable once its deadline has passed or its condition
                // holds. The picker evaluates that condition on the waiter's behalf, under the
                // lock.
                if (t->blocked && (now_ >= t->deadline || (*t->ready)())) return t.get();
            }
        }
        // Nothing can run, so the clock jumps to the earliest deadline of a waiting, unsuspended
        // thread, or to the earliest timer. Suspended threads are left out because they cannot run
        // until resumed.
        uint64_t next = kNever;
        for (auto& t : threads_)
            if (!t->exited && t->started && t->blocked && t->suspendCount == 0) next = std::min(next, t->deadline);
        for (auto& timer : timers_) next = std::min(next, timer.due);
        if (next == kNever) deadlock();
        // max keeps the clock from going backwards when a timer's due time is already past.
        now_ = std::max(now_, next);
    }
}

void VirtualPc::handTo(Lock& lk, SimThread* me, SimThread* next) {
    // runner_ names the single thread allowed to run, and each thread sleeps on its own cv until
    // runner_ names it. A null `me` is an exiting thread: it passes the turn on and does not wait.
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
                     t->started, t->exited, t->suspendCount > 0, t->blocked);
    std::abort();
}

bool VirtualPc::waitReal(Lock& lk, SimThread* me, const std::function<bool()>& ready,
                         uint64_t deadline) {
    for (;;) {
        runDueTimers(lk);
        // Only the PC's own threads unwind at shutdown; a thread unknown to the PC keeps waiting
        // for its condition.
        if (terminating_ && me != nullptr) throw SimThreadExit{};
        const bool ok = ready();
        const uint64_t now = nowLocked();
        if (ok || now >= deadline) return ok;
        // Sleeps until the deadline or the earliest timer, converting PC ms to real ms by dividing
        // by speed: 10 PC ms at speed 2 is a 5 ms wait. A call to changed() ends the wait early.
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
    while (me->suspendCount > 0 && !terminating_) waitRealOnce(lk);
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
    // A timer that is already due gives a zero wait, which is raised to 0.05 ms.
    const double realMs = wake > now ? static_cast<double>(wake - now) / options_.speed : 0.0;
    realCv_.wait_for(lk, std::chrono::duration<double, std::milli>(std::max(realMs, 0.05)));
}

// Due timers run first. In virtual mode a preemption rule may take the turn away here. In real
// mode the thread is marked as inside a platform call, and it is held while suspended.
void VirtualPc::enterCall(Lock& lk, const char* call) {
    runDueTimers(lk);
    SimThread* me = self();
    if (me != nullptr && options_.mode == ClockMode::Virtual && !preemptions_.empty())
        preemptIfChosen(lk, me, call);
    if (me != nullptr && options_.mode == ClockMode::Real) {
        // In real mode the PC's own threads unwind at their next platform call once shutdown has
        // begun.
        if (terminating_) throw SimThreadExit{};
        me->inPlatform = true;
        // Wakes a thread that waits in suspendThread for this thread to enter a platform call.
        changed();
        passGate(lk, me);
    }
}

// Never throws: it also runs while a thread unwinds at shutdown. A call made
// from the application's callback is nested in CallApplication: the thread
// stays inside a platform call until that returns.
void VirtualPc::leaveCall(Lock& lk) {
    SimThread* me = self();
    if (me != nullptr && options_.mode == ClockMode::Real) {
        passGate(lk, me);
        if (tlsCallDepth == 1) me->inPlatform = false;
    }
}

// Gives the turn away at the entry of `call` when a preemption rule chooses it.
void VirtualPc::preemptIfChosen(Lock& lk, SimThread* me, const char* call) {
    for (auto it = preemptions_.begin(); it != preemptions_.end(); ++it) {
        PreemptRule& rule = *it;
        // An empty call name matches any call, and a negative thread number matches any thread. An
        // empty `when` matches always.
        if (!rule.call.empty() && rule.call != call) continue;
        if (rule.thread >= 0 && rule.thread != me->number) continue;
        if (rule.when && !rule.when()) continue;
        // `until` is computed before the erase, because the erase destroys `rule`. A rule whose
        // times is at most zero is never used up.
        const uint64_t until = now_ + rule.forMs;
        if (rule.times > 0 && --rule.times == 0) preemptions_.erase(it);
        ++preemptionCount_;
        // The condition never holds, so only the deadline frees the thread. With forMs 0 it is
        // runnable at once, but pickNext still prefers every other runnable thread.
        static const std::function<bool()> never = [] { return false; };
        me->preempted = true;
        me->blocked = true;
        me->ready = &never;
        me->deadline = until;
        handTo(lk, me, pickNext(lk));
        me->blocked = false;
        me->ready = nullptr;
        me->preempted = false;
        if (terminating_ && me->number != 0) throw SimThreadExit{};
        return;
    }
}

void VirtualPc::preemptAt(PreemptRule rule) {
    Lock lk(mutex_);
    preemptions_.push_back(std::move(rule));
}

void VirtualPc::clearPreemptions() {
    Lock lk(mutex_);
    preemptions_.clear();
}

bool VirtualPc::isPreempted(int thread) {
    Lock lk(mutex_);
    for (auto& t : threads_)
        if (t->number == thread) return t->preempted;
    return false;
}

uint64_t VirtualPc::preemptionCount() {
    Lock lk(mutex_);
    return preemptionCount_;
}

void VirtualPc::advance(uint32_t ms) {
    Lock lk(mutex_);
    const uint64_t deadline = nowLocked() + ms;
    // The condition never holds, so this returns only when PC time reaches the deadline. In
    // virtual mode the caller must be one of the PC's threads.
    waitUntil(lk, [] { return false; }, deadline);
}

bool VirtualPc::runUntil(const std::function<bool()>& condition, uint32_t maxMs) {
    Lock lk(mutex_);
    const uint64_t deadline = nowLocked() + maxMs;
    // True if `condition` held before maxMs of PC time passed.
    return waitUntil(lk, condition, deadline);
}

void VirtualPc::stopThreads() {
    std::vector<std::thread> joinable;
    {
        Lock lk(mutex_);
        // From here on, waits and platform calls make the PC's threads unwind.
        terminating_ = true;
        auto othersExited = [this] {
            for (auto& t : threads_)
                if (t->number != 0 && !t->exited) return false;
            return true;
        };
        if (options_.mode == ClockMode::Virtual) {
            SimThread* me = self();
            // In virtual mode only a PC thread waits for the others to exit. The others are picked
            // ahead of anything else while terminating_ is set.
            if (me != nullptr) waitVirtual(lk, me, othersExited, kNever);
        } else {
            changed();
            while (!othersExited()) waitRealOnce(lk);
        }
        // The std::thread objects are moved out under the lock and joined after it is released. An
        // exiting thread takes mutex_ to mark itself exited, so joining under the lock would block
        // for ever.
        for (auto& t : threads_)
            if (t->thread.joinable()) joinable.push_back(std::move(t->thread));
    }
    for (auto& t : joinable) t.join();
}

void VirtualPc::sleep(uint32_t ms) {
    CallScope scope(*this, "Sleep");
    record({.name = "Sleep", .code = ms});
    checkSleep(ms);
    if (options_.mode == ClockMode::Real) {
        sleepReal(scope.lock, ms);
        return;
    }
    // In virtual mode the pause ends exactly when the PC clock reaches the current time plus ms.
    waitUntil(scope.lock, [] { return false; }, nowLocked() + ms);
}

// A pause in real time lasts its length from the moment it starts, as a
// system's Sleep does (the PC's clock counts whole milliseconds, so a deadline
// on it would end the pause anywhere up to a millisecond early or late); the
// PC's timers that fall due meanwhile still run.
void VirtualPc::sleepReal(Lock& lk, uint32_t ms) {
    using Clock = std::chrono::steady_clock;
    // The end is measured in real time, so ms is divided by speed: 100 ms at speed 4 ends 25 ms
    // later.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double, std::milli>(ms / options_.speed));
    LeastTimerSlack precise;
    for (;;) {
        runDueTimers(lk);
        if (terminating_ && self() != nullptr) throw SimThreadExit{};
        if (Clock::now() >= end) return;
        auto wake = end;
        // Wakes at the earlier of the end and the real time at which a timer falls due, so that
        // the timer runs on time.
        for (auto& timer : timers_) wake = std::min(wake, realTimeOf(timer.due));
        realCv_.wait_until(lk, wake);
    }
}

std::chrono::steady_clock::time_point VirtualPc::realTimeOf(uint64_t pcMs) const {
    // The inverse of nowLocked's real-mode mapping: PC ms divided by speed, added to realStart_.
    return realStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double, std::milli>(static_cast<double>(pcMs) / options_.speed));
}

// ---------------------------------------------------------------------------
// Threads

PlatformHandle VirtualPc::createThread(PlatformThreadProc proc, void* parameter) {
    CallScope scope(*this, "CreateThread");
    checkThread(parameter);
    if (consumeFault(FaultPoint::CreateThread, "")) {
        record({.name = "CreateThread", .handle = PLATFORM_NO_HANDLE, .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    auto t = std::make_unique<SimThread>();
    SimThread* thread = t.get();
    // A thread's number is its index in threads_, so the first thread created is thread 0.
    thread->number = static_cast<int>(threads_.size());
    thread->proc = proc;
    thread->parameter = parameter;
    threads_.push_back(std::move(t));
    const PlatformHandle h = newHandle(HandleKind::Thread);
    handles_[h]->thread = thread;
    record({.name = "CreateThread", .handle = h});

    // The body records this PC and thread for the new OS thread. In virtual mode it waits for its
    // turn; pickNext favours unstarted threads, so the turn comes at the next scheduling point.
    thread->thread = std::thread([this, thread] {
        tlsThread = {this, thread};
        if (options_.mode == ClockMode::Virtual) {
            Lock lk(mutex_);
            thread->cv.wait(lk, [&] { return runner_ == thread; });
            thread->started = true;
            // If shutdown has already begun, the thread exits without running proc and passes the
            // turn on.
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
        // Clearing `blocked` keeps pickNext and the deadlock report from treating a finished
        // thread as a waiter.
        thread->blocked = false;
        if (options_.mode == ClockMode::Virtual) {
            handTo(lk, nullptr, pickNext(lk));
        } else {
            // Wakes stopThreads and any suspender that is waiting for this thread to finish.
            changed();
        }
    });
    return h;
}

void VirtualPc::suspendThread(PlatformHandle thread) {
    CallScope scope(*this, "SuspendThread");
    Lock& lk = scope.lock;
    record({.name = "SuspendThread", .handle = thread});
    HandleEntry* e = entry(thread, HandleKind::Thread);
    // A bad handle or an injected fault is recorded and ignored, without error.
    if (e == nullptr || consumeFault(FaultPoint::SuspendThread, "")) return;
    SimThread* target = e->thread;
    // Suspends nest: each suspend adds one, and the thread runs again only when resumes bring the
    // count back to zero.
    ++target->suspendCount;
    changed();
    SimThread* me = self();
    if (options_.mode == ClockMode::Virtual) {
        // Another thread is parked in a platform call and will not be picked;
        // a thread that suspends itself gives the turn away until resumed.
        if (target == me) waitVirtual(lk, me, [] { return true; }, kNever);
        return;
    }
    // In real mode a thread that suspends itself is held in passGate until it is resumed.
    if (target == me) {
        passGate(lk, me);
        return;
    }
    // The target stops at its next platform call; wait until it is in one (the
    // application's callback counts: the wait must not depend on the
    // application's code).
    while (!target->inPlatform && !target->exited && target->started && target->suspendCount > 0 &&
           !terminating_)
        waitRealOnce(lk);
}

uint32_t VirtualPc::resumeThread(PlatformHandle thread) {
    CallScope scope(*this, "ResumeThread");
    HandleEntry* e = entry(thread, HandleKind::Thread);
    // The previous count is returned: after two suspends, resumes return 2, then 1, then 0. A
    // resume at zero leaves the count at zero.
    const uint32_t before = e != nullptr ? e->thread->suspendCount : PLATFORM_RESUME_FAILED;
    record({.name = "ResumeThread", .handle = thread, .code = before});
    if (e != nullptr && before > 0) --e->thread->suspendCount;
    changed();
    return before;
}

void VirtualPc::callApplication(PlatformStatusProc callback, int32_t status) {
    CallScope scope(*this, "CallApplication");
    record({.name = "CallApplication", .code = static_cast<uint32_t>(status)});
    // The application's code runs without the PC's lock: it may wait for a
    // thread that makes platform calls meanwhile.
    struct Unlocked {
        // The destructor takes the lock again, even if the callback throws, so CallScope ends with
        // the lock held.
        Lock& lock;
        explicit Unlocked(Lock& l) : lock(l) { lock.unlock(); }
        ~Unlocked() { lock.lock(); }
    } unlocked(scope.lock);
    callback(status);
}

}  // namespace vpc
