// The Linux backend's pause of the watcher when the watcher is in the
// application's code: the pause must not wait for the application.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "support/linux_fixture.h"
#include "watcher/watcher.h"

namespace {

// The application's lock, which its callback takes when it hears 1.
std::mutex applicationLock;
std::atomic<bool> callbackWaiting{false};

class LinuxPauseTest : public LinuxBackendTest {
protected:
    static void LockingCallback(int32_t status) {
        RecordStatus(status);
        if (status != 1) return;
        callbackWaiting = true;
        std::lock_guard lock(applicationLock);
    }
};

}  // namespace

TEST_F(LinuxPauseTest, SwitchToModemWhileHoldingTheLockTheCallbackWaitsFor) {
    callbackWaiting = false;
    P2K_Init(LockingCallback);
    // The application's thread takes its lock, and with it held switches the
    // phone to modem mode while the watcher's callback waits for the lock.
    auto switched = std::async(std::launch::async, [this] {
        std::lock_guard lock(applicationLock);
        if (!bus.waitFor([] { return callbackWaiting.load(); }, 5000)) return false;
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
    ASSERT_TRUE(bus.waitFor([&] { return bus.phone.mode() == PhoneMode::Modem; }, 2000));

    // The callback has its lock now and returns into the pause; resumed, the
    // watcher sees the phone gone.
    EXPECT_EQ(Statuses(), std::vector<int32_t>({1, 0}));
    Mode_SwitchToP2K(nullptr);
    ASSERT_TRUE(WaitForStatuses(3, 3000));
    EXPECT_EQ(Statuses(), std::vector<int32_t>({1, 0, 0}));
}
