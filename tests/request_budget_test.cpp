// The request-time check the fuzzers and the fault campaign rely on: a driver
// request runs from its DeviceIoControl to the closing of its event, and one
// that runs longer than its time-out is counted.
#include <gtest/gtest.h>

#include "support/request_budget.h"

namespace {

// Arbitrary nonzero handles: observe ignores a DeviceIoControl on handle 0 and treats event 0 as
// no event made.
constexpr PlatformHandle kEvent = 0x1000;
constexpr PlatformHandle kPhone = 0x2000;

vpc::CallRecord Call(const char* name, PlatformHandle handle, uint64_t timeMs, int thread = 1, uint32_t code = 0,
                     std::vector<uint8_t> data = {}) {
    vpc::CallRecord call;
    call.name = name;
    call.handle = handle;
    call.timeMs = timeMs;
    call.thread = thread;
    call.code = code;
    call.data = std::move(data);
    return call;
}

// One request: event made at 0, request at 0, event closed at `tookMs`.
void Request(RequestBudget& budget, uint32_t code, uint8_t requestType, uint64_t tookMs, int thread = 1,
             PlatformHandle event = kEvent) {
    // The first payload byte is the request type; TimeoutOf reads its top bit, so 0x41 is
    // control-out and 0xC1 control-in.
    budget.observe(Call("CreateEvent", event, 0, thread));
    budget.observe(Call("DeviceIoControl", kPhone, 0, thread, code, {requestType, 0, 0, 0, 8, 0, 8, 0}));
    budget.observe(Call("CloseHandle", event, tookMs, thread));
}

struct Case {
    const char* what;
    uint32_t code;
    uint8_t requestType;
    uint64_t tookMs;
    bool overrun;
};

// A request taking exactly its time-out passes, since observe counts only took > timeoutMs; one
// millisecond more is one overrun. The SCSI code gets time-out 0 from TimeoutOf, so its request
// never starts and its 25000 ms count for nothing.
TEST(RequestBudgetTest, EachRequestIsHeldToItsOwnTimeOut) {
    const Case cases[] = {
        {"control-out at its time-out", IOCTL_P2K_CONTROL, 0x41, CONTROL_OUT_TIMEOUT_MS, false},
        {"control-out past it", IOCTL_P2K_CONTROL, 0x41, CONTROL_OUT_TIMEOUT_MS + 1, true},
        {"control-in at its time-out", IOCTL_P2K_CONTROL, 0xC1, CONTROL_IN_TIMEOUT_MS, false},
        {"control-in past it", IOCTL_P2K_CONTROL, 0xC1, CONTROL_IN_TIMEOUT_MS + 1, true},
        {"string request past its time-out", IOCTL_P2K_INTERFACE_STRING, 0x02, STRING_TIMEOUT_MS + 1, true},
        {"a disk's SCSI request is not a driver request", PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT, 0, 25000, false},
    };
    for (const Case& c : cases) {
        RequestBudget budget;
        Request(budget, c.code, c.requestType, c.tookMs);
        EXPECT_EQ(budget.overruns(), c.overrun ? 1u : 0u) << c.what;
        if (c.overrun) {
            // The first overrun's message states how long the request took, so tookMs must appear
            // in it.
            EXPECT_NE(budget.firstOverrun().find(std::to_string(c.tookMs)), std::string::npos) << c.what;
        }
    }
}

// The second CancelIo adds nothing, because the first already set cancelled; the budget is
// CONTROL_IN_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS, so closing exactly then passes and one ms
// later overruns. With no WaitForEvent, settledByMs stays UINT64_MAX and the close time counts.
TEST(RequestBudgetTest, RequestGivenUpHasItsCancelsSettlingTimeBesides) {
    for (const uint64_t closedMs : {CONTROL_IN_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS,
                                    CONTROL_IN_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS + 1}) {
        RequestBudget budget;
        budget.observe(Call("CreateEvent", kEvent, 0));
        budget.observe(Call("DeviceIoControl", kPhone, 0, 1, IOCTL_P2K_CONTROL, {0xC1, 0, 0, 0, 8, 0, 8, 0}));
        // CancelIo is made on the phone's handle, but observe files it by thread, here against
        // thread 1's open request.
        budget.observe(Call("CancelIo", kPhone, CONTROL_IN_TIMEOUT_MS));
        budget.observe(Call("CancelIo", kPhone, CONTROL_IN_TIMEOUT_MS));
        budget.observe(Call("CloseHandle", kEvent, closedMs));
        EXPECT_EQ(budget.overruns(), closedMs > CONTROL_IN_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS ? 1u : 0u)
            << closedMs;
    }
}

// Open requests are kept per thread, so thread 0's CreateEvent does not replace thread 1's: thread
// 1 runs from 0 to 4000 ms, thread 0 from 100 to 9000 ms, giving 8900 as the longest.
TEST(RequestBudgetTest, RequestsOfTwoThreadsAreTimedApart) {
    RequestBudget budget;
    // The watcher's string request (thread 1) begins, the application's send
    // (thread 0) runs inside it; each ends within its own time-out.
    budget.observe(Call("CreateEvent", kEvent, 0, 1));
    budget.observe(Call("DeviceIoControl", kPhone, 0, 1, IOCTL_P2K_INTERFACE_STRING, {0x02, 0x01}));
    budget.observe(Call("CreateEvent", kEvent + 4, 100, 0));
    budget.observe(Call("DeviceIoControl", kPhone, 100, 0, IOCTL_P2K_CONTROL, {0x41, 2, 0, 0, 8, 0, 8, 0}));
    // Closing kEvent on thread 1 ends only thread 1's request; thread 0's event kEvent + 4 stays
    // open until 9000.
    budget.observe(Call("CloseHandle", kEvent, 4000, 1));
    budget.observe(Call("CloseHandle", kEvent + 4, 9000, 0));
    EXPECT_EQ(budget.requests(), 2u);
    EXPECT_EQ(budget.overruns(), 0u) << budget.firstOverrun();
    EXPECT_EQ(budget.longestMs(), 8900u);
}

}  // namespace
