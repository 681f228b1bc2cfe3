// A test of the Linux backend: one emulated phone, plugged in, in command
// mode, before the library makes its first platform call. Each test runs in a
// process of its own (the library's state and the libusb and udev contexts
// are made once per process).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/library_state.h"
#include "support/emulated_phone.h"
#include "tests/support/protocol_violations.h"

class LinuxBackendTest : public ::testing::Test {
protected:
    explicit LinuxBackendTest(std::vector<EmulatedInterface> interfaces = EmulatedPhone::DefaultInterfaces())
        : bus(std::move(interfaces)) {}
    void SetUp() override { bus.phone.setMode(PhoneMode::Command); }
    // A watcher that was started is stopped at its gate before the emulated
    // devices go away; the process ends with it parked there. Every URB the
    // library submitted comes back to it before the bus goes, and every
    // request that reached the phone kept to the protocol.
    void TearDown() override {
        if (libState.watcherThread != WATCHER_NONE) Platform_SuspendThread(libState.watcherThread);
        EXPECT_TRUE(bus.retire(RETIRE_TIMEOUT_MS)) << "the library has not reaped every URB it submitted";
        ExpectNoViolations(bus.phone.violations(), "requests off the protocol reached the phone");
    }
    static constexpr int RETIRE_TIMEOUT_MS = 5000;

    // Notifications of the status callback, in order.
    static void RecordStatus(int32_t status) {
        std::lock_guard lock(statusMutex);
        statuses.push_back(status);
    }
    static std::vector<int32_t> Statuses() {
        std::lock_guard lock(statusMutex);
        return statuses;
    }
    bool WaitForStatuses(size_t count, int timeoutMs) {
        return bus.waitFor([&] { return Statuses().size() >= count; }, timeoutMs);
    }

    EmulatedPhone bus;
    static inline std::mutex statusMutex;
    static inline std::vector<int32_t> statuses;
};
