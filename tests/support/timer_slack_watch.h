// Watching a thread's timer slack while it pauses: the thread sets a slack of
// its own, makes the pause, and reads its slack again; meanwhile the caller
// reads the thread's slack as the system shows it to the process.
#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

struct SlackSeen {
    int reads = 0;              // readings taken while the pause ran
    unsigned long least = 0;    // the least slack seen then
    unsigned long after = 0;    // the thread's slack after the pause
};

constexpr unsigned long OWN_SLACK_NS = 200000;

// A thread's timer slack as another thread sees it; 0 when it cannot be read.
inline unsigned long TimerSlackOf(pid_t thread) {
    std::ifstream file("/proc/" + std::to_string(thread) + "/timerslack_ns");
    unsigned long slack = 0;
    file >> slack;
    return slack;
}

inline SlackSeen WatchSlackDuring(const std::function<void()>& pause) {
    SlackSeen seen;
    seen.least = OWN_SLACK_NS;
    std::atomic<pid_t> sleeper{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        prctl(PR_SET_TIMERSLACK, OWN_SLACK_NS, 0, 0, 0);
        sleeper = gettid();
        pause();
        seen.after = static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
        done = true;
    });
    while (sleeper == 0) std::this_thread::yield();
    while (!done) {
        const unsigned long slack = TimerSlackOf(sleeper);
        if (slack == 0) continue;
        ++seen.reads;
        seen.least = std::min(seen.least, slack);
    }
    thread.join();
    return seen;
}
