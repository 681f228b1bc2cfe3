// The watcher thread and the application's thread at the same time, in real
// time (sped up): application calls, unplugging and plugging, mode switches and
// port settings while the watcher cycles. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "support/watcher_fixture.h"

namespace {

constexpr double kSpeed = 200.0;  // virtual milliseconds per real millisecond

class InterplayTest : public WatcherTest {
protected:
    void SetUp() override {
        Heard().clear();
        LibraryState_ResetForTests();
        rig = std::make_unique<PhoneRig>(vpc::PcOptions{.mode = vpc::ClockMode::Real, .speed = kSpeed,
                                                        .recordCalls = false});
    }

    static bool WaitReal(const std::function<bool()>& condition, int maxMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Every 1 from the watcher is followed by exactly one 0 from the watcher.
    static void ExpectWatcherProtocol(const std::vector<Notification>& heard) {
        int32_t expected = 1;
        for (const Notification& n : heard) {
            if (n.thread <= 0) continue;  // the application's own 0s
            EXPECT_EQ(n.status, expected);
            expected = 1 - expected;
        }
    }
};

TEST_F(InterplayTest, ApplicationCallsBesideTheWatcher) {
    pc().addSerialPort("COM9", nullptr);
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitReal([] { return P2K_GetStatus() == 1; }, 5000));

    std::mt19937 random(20261213);
    int echoes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        switch (random() % 8) {
            case 0: phone().setMode(PhoneMode::Off); break;
            case 1: phone().setMode(PhoneMode::Command); break;
            case 2: Mode_SwitchToAT(); break;
            case 3: Mode_SwitchToP2K(nullptr); break;
            case 4: SetCOMPort(random() % 2 ? "COM9" : nullptr); break;
            default: {
                uint8_t reply[CORVANE_MAX_REPLY_DATA];
                uint32_t length = 0;
                if (P2K_SendCMD(PHONE_CMD_ECHO, "ping", 4, reply, &length) == 0) ++echoes;
                P2K_GetStatus();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
    }
    // Leave the phone plugged in and the watcher running until it connects again.
    SetCOMPort(nullptr);
    Mode_SwitchToP2K(nullptr);
    phone().setMode(PhoneMode::Command);
    EXPECT_TRUE(WaitReal([] { return P2K_GetStatus() == 1; }, 10000));
    rig.reset();
    ExpectWatcherProtocol(Heard().all());
    EXPECT_GT(echoes, 0);
}

TEST_F(InterplayTest, SuspendedWatcherTakesNoStepUntilResumed) {
    P2K_Init(RecordStatus);
    // The watcher sets the status before it tells the application: wait for
    // the telling, which is what this test counts.
    ASSERT_TRUE(WaitReal([] { return Heard().size() == 1; }, 5000));
    ASSERT_EQ(P2K_GetStatus(), 1);
    Mode_SwitchToAT();
    const size_t heard = Heard().size();
    // The phone has gone to modem mode; the paused watcher must stay in its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // 20 s at this speed
    EXPECT_EQ(Heard().size(), heard);
    EXPECT_EQ(phone().mode(), PhoneMode::Modem);
    Mode_SwitchToP2K(nullptr);
    EXPECT_TRUE(WaitReal([] { return Heard().size() == 4; }, 10000));
    EXPECT_EQ(P2K_GetStatus(), 1);
    rig.reset();
    ExpectWatcherProtocol(Heard().all());
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0, 0, 1}));
}

// The application's callback waits for a lock that the application holds while
// it switches the phone to modem mode: the pause must not wait for the callback.
std::mutex applicationLock;
std::atomic<bool> callbackWaiting{false};

void CORVANE_CALL LockingCallback(int32_t status) {
    RecordStatus(status);
    if (status != 1) return;
    callbackWaiting = true;
    std::lock_guard lock(applicationLock);
}

TEST_F(InterplayTest, SwitchToModemWhileHoldingTheLockTheCallbackWaitsFor) {
    callbackWaiting = false;
    P2K_Init(LockingCallback);
    auto switched = std::async(std::launch::async, [] {
        std::lock_guard lock(applicationLock);
        if (!WaitReal([] { return callbackWaiting.load(); }, 5000)) return false;
        Mode_SwitchToAT();
        return true;
    });
    if (switched.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The two threads wait for each other: nothing can be cleaned up.
        std::fprintf(stderr, "Mode_SwitchToAT waited for the application's callback: deadlock\n");
        std::abort();
    }
    ASSERT_TRUE(switched.get()) << "the callback never heard 1";
    EXPECT_EQ(libState.watcherPaused, 1u);
    EXPECT_TRUE(WaitReal([this] { return phone().mode() == PhoneMode::Modem; }, 5000));
    // The callback has its lock now and returns into the pause; resumed, the
    // watcher sees the phone gone and brings it back.
    EXPECT_EQ(Heard().statuses(), (std::vector<int32_t>{1, 0}));
    Mode_SwitchToP2K(nullptr);
    EXPECT_TRUE(WaitReal([] { return P2K_GetStatus() == 1; }, 10000));
    rig.reset();
    ExpectWatcherProtocol(Heard().all());
}

}  // namespace
