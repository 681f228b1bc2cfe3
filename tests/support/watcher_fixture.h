// The watcher on a virtual PC with a phone plugged in, and a record of every
// notification the application's callback received.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/link_fixture.h"
#include "watcher/watcher.h"

struct Notification {
    int32_t status;
    int32_t statusDuringCall;  // what P2K_GetStatus answered inside the callback
    uint64_t timeMs;
    int thread;  // the virtual PC's thread number: 0 is the test's (the application's)
};

// What the callbacks heard, shared with the watcher thread.
class NotificationLog {
public:
    void add(Notification n) {
        std::lock_guard lk(mutex_);
        log_.push_back(n);
    }
    std::vector<Notification> all() {
        std::lock_guard lk(mutex_);
        return log_;
    }
    std::vector<int32_t> statuses() {
        std::vector<int32_t> out;
        for (auto& n : all()) out.push_back(n.status);
        return out;
    }
    size_t size() {
        std::lock_guard lk(mutex_);
        return log_.size();
    }
    void clear() {
        std::lock_guard lk(mutex_);
        log_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Notification> log_;
};

NotificationLog& Heard();
NotificationLog& HeardBySecond();
void CORVANE_CALL RecordStatus(int32_t status);
void CORVANE_CALL RecordStatusSecond(int32_t status);

class WatcherTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        Heard().clear();
        HeardBySecond().clear();
    }

    // Lets the simulation run until `count` notifications have been heard.
    bool WaitForNotifications(size_t count, uint32_t maxMs = 60000) {
        return pc().runUntil([count] { return Heard().size() >= count; }, maxMs);
    }
    bool WaitForStatus(int32_t status, uint32_t maxMs = 60000) {
        return pc().runUntil([status] { return P2K_GetStatus() == status; }, maxMs);
    }
    std::string PhonePath() { return rig->host.commandInterfacePath(); }
};
