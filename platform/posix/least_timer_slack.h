// Short pauses that end when they are due.
//
// Linux lets a sleeping thread wake up to its timer slack late (50 us by
// default, so the kernel can group wake-ups); that is 5 % of the 1 ms pause a
// transaction makes between its send and its poll. A pause holds one of these:
// its thread sleeps with the least slack and gets its own slack back after, so
// the application's threads keep theirs everywhere else.
#pragma once

#if defined(__linux__)
#include <sys/prctl.h>
#endif

class LeastTimerSlack {
public:
#if defined(__linux__)
    LeastTimerSlack() : own_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        // 0 would mean "the thread's default"; 1 ns is the least there is.
        if (own_ > 0) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~LeastTimerSlack() {
        if (own_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(own_), 0, 0, 0);
    }
#else
    // Other systems have no per-thread slack to take. The guard is still held
    // for its scope: its constructor and destructor are the user's (empty), so
    // that the compiler does not take a held guard for an unused variable.
    LeastTimerSlack() {}
    ~LeastTimerSlack() {}
#endif
    LeastTimerSlack(const LeastTimerSlack&) = delete;
    LeastTimerSlack& operator=(const LeastTimerSlack&) = delete;

private:
#if defined(__linux__)
    int own_;
#endif
};
