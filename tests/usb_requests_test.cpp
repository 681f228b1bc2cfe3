// The three driver requests: what reaches the driver, how long the library
// waits, what it does when the driver is late or fails, and what it takes back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/byte_order.h"
#include "link/usb_requests.h"
#include "support/link_fixture.h"

namespace {

using vpc::DriverAction;
using vpc::FaultPoint;

class UsbRequestsTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        handle = OpenPhone();
    }

    // Events created by the requests that are still open.
    size_t OpenEvents() { return pc().openHandleCount(vpc::HandleKind::Event); }
    size_t CancelsOn(PlatformHandle h) {
        size_t n = 0;
        for (auto& c : pc().calls("CancelIo")) n += c.handle == h;
        return n;
    }

    PlatformHandle handle = PLATFORM_NO_HANDLE;
};

// A poll request as the transaction builds it.
std::vector<uint8_t> PollRequest() { return Bytes({0xC1, 0x00, 0, 0, 8, 0, 8, 0, 0, 0, 0, 0}); }

struct RequestCase {
    const char* name;
    uint32_t controlCode;
    uint32_t timeoutMs;
    std::function<int32_t(PlatformHandle)> run;
};

std::vector<RequestCase> AllRequests() {
    return {
        {"ControlOut", IOCTL_P2K_CONTROL, CONTROL_OUT_TIMEOUT_MS,
         [](PlatformHandle h) {
             static uint8_t request[18] = {0x41, 0x02, 0, 0, 8, 0, 8, 0, 0, 1, 0, 0x36, 0, 0, 0, 0, 0, 0};
             uint32_t length = sizeof request;
             return Usb_ControlOut(h, request, &length);
         }},
        {"ControlIn", IOCTL_P2K_CONTROL, CONTROL_IN_TIMEOUT_MS,
         [](PlatformHandle h) {
             std::vector<uint8_t> buffer = PollRequest();
             uint32_t length = 0;
             return Usb_ControlIn(h, buffer.data(), &length, static_cast<uint32_t>(buffer.size()));
         }},
        {"InterfaceString", IOCTL_P2K_INTERFACE_STRING, STRING_TIMEOUT_MS,
         [](PlatformHandle h) {
             static uint8_t buffer[STRING_OUTPUT_SIZE];
             return Usb_ReadInterfaceString(h, 0x0102, buffer);
         }},
    };
}

TEST_F(UsbRequestsTest, EachRequestSucceedsAndClosesItsEvent) {
    for (const RequestCase& request : AllRequests()) {
        SCOPED_TRACE(request.name);
        pc().clearCalls();
        EXPECT_EQ(request.run(handle), 0);
        EXPECT_EQ(OpenEvents(), 0u);
        auto requests = DriverRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].code, request.controlCode);
        EXPECT_EQ(pc().calls("WaitForEvent")[0].code, request.timeoutMs);
        EXPECT_EQ(CancelsOn(handle), 0u);
    }
}

TEST_F(UsbRequestsTest, FailuresOfTheCommonCourse) {
    struct FailureCase {
        const char* name;
        std::function<void(vpc::VirtualPc&)> arrange;
        bool reachesDriver;
        bool cancels;
        uint32_t elapsedIsTimeout;  // 1: the request's own time-out passes
    };
    const std::vector<FailureCase> failures = {
        {"event cannot be created", [](vpc::VirtualPc& pc) { pc.injectFault(FaultPoint::CreateEvent); }, false,
         false, 0},
        {"event cannot be reset", [](vpc::VirtualPc& pc) { pc.injectFault(FaultPoint::ResetEvent); }, false,
         false, 0},
        {"driver never completes",
         [](vpc::VirtualPc& pc) { pc.queueDriverAction(0, {.kind = DriverAction::NeverComplete}); }, true, true, 1},
        {"wait fails", [](vpc::VirtualPc& pc) { pc.injectFault(FaultPoint::WaitForEvent); }, true, true, 0},
        {"completion reports failure",
         [](vpc::VirtualPc& pc) { pc.queueDriverAction(0, {.kind = DriverAction::Fail}); }, true, true, 0},
    };
    for (const RequestCase& request : AllRequests()) {
        for (const FailureCase& failure : failures) {
            SCOPED_TRACE(std::string(request.name) + ": " + failure.name);
            pc().clearCalls();
            failure.arrange(pc());
            const uint64_t start = pc().nowMs();
            EXPECT_EQ(request.run(handle), -1);
            EXPECT_EQ(DriverRequests().size(), failure.reachesDriver ? 1u : 0u);
            EXPECT_EQ(CancelsOn(handle), failure.cancels ? 1u : 0u);
            EXPECT_EQ(OpenEvents(), 0u) << "every event created was closed";
            EXPECT_EQ(pc().nowMs() - start, failure.elapsedIsTimeout ? request.timeoutMs : 0u);
            pc().clearFaults();
        }
    }
}

TEST_F(UsbRequestsTest, RequestStoresItsEventInTheSharedRecord) {
    std::vector<uint8_t> buffer = PollRequest();
    uint32_t length = 0;
    ASSERT_EQ(Usb_ControlIn(handle, buffer.data(), &length, 12), 0);
    const PlatformHandle event = pc().calls("CreateEvent")[0].handle;
    EXPECT_EQ(libState.ioRecords[0].overlapped.event, event) << "the closed handle's value stays in the record";
    EXPECT_FALSE(pc().isOpen(event));
}

TEST_F(UsbRequestsTest, ControlInHandsTheDriverNineBytes) {
    std::vector<uint8_t> buffer = PollRequest();
    uint32_t length = 0;
    ASSERT_EQ(Usb_ControlIn(handle, buffer.data(), &length, 12), 0);
    auto request = DriverRequests()[0];
    EXPECT_EQ(request.data, Bytes({0xC1, 0x00, 0, 0, 8, 0, 8, 0, 0}));
    EXPECT_EQ(request.arg2, IO_OUTPUT_SIZE) << "output size";
}

TEST_F(UsbRequestsTest, ControlInOutputCounts) {
    struct CountCase {
        uint32_t driverCount;
        int32_t result;
        uint32_t countAfter;
    };
    // A driver output of n bytes: fewer than the prefix fails with the raw count,
    // exactly the prefix is an empty reply.
    for (CountCase c : {CountCase{0, -1, 0}, CountCase{1, -1, 1}, CountCase{2, -1, 2}, CountCase{3, -1, 3},
                        CountCase{4, 0, 0}}) {
        SCOPED_TRACE(c.driverCount);
        pc().queueDriverAction(IOCTL_P2K_CONTROL,
                               {.rawOutput = std::vector<uint8_t>(c.driverCount, 0xEE)});
        std::vector<uint8_t> buffer = PollRequest();
        uint32_t length = 77;
        EXPECT_EQ(Usb_ControlIn(handle, buffer.data(), &length, 12), c.result);
        EXPECT_EQ(length, c.countAfter);
        EXPECT_EQ(buffer, PollRequest()) << "the buffer still holds the request";
        EXPECT_EQ(CancelsOn(handle), 0u);
    }
}

TEST_F(UsbRequestsTest, ShortReplyOverwritesOnlyItsOwnBytes) {
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.rawOutput = Bytes({9, 9, 9, 9, 0xA1, 0xA2, 0xA3})});
    std::vector<uint8_t> buffer = PollRequest();
    uint32_t length = 0;
    ASSERT_EQ(Usb_ControlIn(handle, buffer.data(), &length, 12), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer, Bytes({0xA1, 0xA2, 0xA3, 0, 8, 0, 8, 0, 0, 0, 0, 0}));
}

TEST_F(UsbRequestsTest, ReplyLongerThanTheCallersAreaIsCutAtItsEnd) {
    std::vector<uint8_t> output(4 + 100, 0x5A);
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.rawOutput = output});
    std::vector<uint8_t> area = PollRequest();  // 12 bytes offered, 8 guard bytes behind
    area.resize(12 + 8, 0x11);
    uint32_t length = 0;
    ASSERT_EQ(Usb_ControlIn(handle, area.data(), &length, 12), 0);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 12), std::vector<uint8_t>(12, 0x5A));
    EXPECT_EQ(std::vector<uint8_t>(area.begin() + 12, area.end()), std::vector<uint8_t>(8, 0x11));
}

TEST_F(UsbRequestsTest, CountBeyondTheOutputAreaIsRefused) {
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.reportCount = 5000, .rawOutput = Bytes({0, 0, 0, 0, 1})});
    std::vector<uint8_t> buffer = PollRequest();
    uint32_t length = 0;
    EXPECT_EQ(Usb_ControlIn(handle, buffer.data(), &length, 12), -1);
    EXPECT_EQ(buffer, PollRequest());
}

// The driver's string output: a 32-bit little-endian count, then the units.
std::vector<uint8_t> StringOutput(uint32_t count, const std::u16string& units) {
    std::vector<uint8_t> out(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(count >> (8 * i));
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

TEST_F(UsbRequestsTest, InterfaceStringIsNarrowedInPlace) {
    uint8_t buffer[STRING_OUTPUT_SIZE];
    std::memset(buffer, 0xCC, sizeof buffer);
    ASSERT_EQ(Usb_ReadInterfaceString(handle, 0x0102, buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 21), "Motorola Test Command");
    // Behind the 21 characters: the untouched rest of the driver's output (the
    // units from byte 21 on: unit 8 is 'T' at byte 20, its high byte 0 at 21).
    const std::vector<uint8_t> output = StringOutput(21, u"Motorola Test Command");
    EXPECT_EQ(std::vector<uint8_t>(buffer + 21, buffer + output.size()),
              std::vector<uint8_t>(output.begin() + 21, output.end()));
    EXPECT_EQ(buffer[output.size()], 0xCC);
    // The selector went out as two little-endian bytes.
    EXPECT_EQ(DriverRequests()[0].data, Bytes({0x02, 0x01}));
    EXPECT_EQ(DriverRequests()[0].arg2, STRING_OUTPUT_SIZE);
}

TEST_F(UsbRequestsTest, InterfaceStringNarrowingStaysWithinWhatTheDriverReturned) {
    struct StringCase {
        const char* name;
        std::vector<uint8_t> output;
        std::optional<uint32_t> reportCount;
        int32_t result;
        std::string expectedStart;
    };
    const std::vector<StringCase> cases = {
        {"count 0 narrows nothing", StringOutput(0, u"AB"), std::nullopt, 0, std::string("\0\0\0\0", 4)},
        {"count beyond the units returned", StringOutput(200, u"Moto"), std::nullopt, 0, "Moto"},
        {"count beyond what 261 bytes hold", StringOutput(0xFFFFFFFF, std::u16string(130, u'x')), std::nullopt, 0,
         std::string(128, 'x')},
        {"driver claims more bytes than it wrote", StringOutput(3, u"abc"), 4000u, 0, "abc"},
        {"fewer than 4 bytes", Bytes({3, 0, 0}), std::nullopt, -1, ""},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        pc().queueDriverAction(IOCTL_P2K_INTERFACE_STRING, {.reportCount = c.reportCount, .rawOutput = c.output});
        std::vector<uint8_t> buffer(STRING_OUTPUT_SIZE + 16, 0);
        EXPECT_EQ(Usb_ReadInterfaceString(handle, 0x0102, buffer.data()), c.result);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.expectedStart.size()), c.expectedStart);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + STRING_OUTPUT_SIZE, buffer.end()),
                  std::vector<uint8_t>(16, 0))
            << "nothing written past the 261 bytes";
    }
}

TEST_F(UsbRequestsTest, RequestOnNoHandleEndsAtItsTimeOut) {
    uint8_t request[18] = {0x41, 0x02, 0, 0, 8, 0, 8, 0};
    uint32_t length = sizeof request;
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Usb_ControlOut(PLATFORM_NO_HANDLE, request, &length), -1);
    EXPECT_EQ(pc().nowMs() - start, CONTROL_OUT_TIMEOUT_MS);
    EXPECT_EQ(OpenEvents(), 0u);
}

TEST_F(UsbRequestsTest, LateCompletionWithinTheTimeOutIsTaken) {
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.delayMs = 39999});
    std::vector<uint8_t> buffer = PollRequest();
    uint32_t length = 0;
    EXPECT_EQ(Usb_ControlIn(handle, buffer.data(), &length, 12), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(CancelsOn(handle), 0u);
}

// Windows completes a cancelled request when the driver lets go of it. The
// request given up is waited for, so that its late completion cannot land in
// the record and the output area under the next request, even one whose
// caller is held up between its own completion and the reading of it.
TEST_F(UsbRequestsTest, CancelledRequestCompletingLateIsWaitedForBeforeTheNextRequest) {
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.kind = DriverAction::NeverComplete,
                                               .rawOutput = Bytes({8, 0, 0, 0, 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}),
                                               .completeAfterCancelMs = 300});
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.rawOutput = Bytes({8, 0, 0, 0, 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B'})});
    std::vector<uint8_t> first = PollRequest();
    uint32_t length = 0;
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Usb_ControlIn(handle, first.data(), &length, 12), -1);
    EXPECT_EQ(pc().nowMs() - start, CONTROL_IN_TIMEOUT_MS + 300u);
    EXPECT_EQ(OpenEvents(), 0u);

    pc().preemptAt({.call = "GetOverlappedResult", .thread = 0, .forMs = 1000});
    std::vector<uint8_t> second = PollRequest();
    ASSERT_EQ(Usb_ControlIn(handle, second.data(), &length, 12), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::string(second.begin(), second.begin() + 8), "BBBBBBBB");
}

// One that has not completed when the wait for it ends parks its record: the
// next request runs at once in another record, and the late completion lands
// in the parked one, never under the newer request, even one whose caller is
// held up between its own completion and the reading of it.
TEST_F(UsbRequestsTest, CancelledRequestStillOutParksItsRecordAndLandsThere) {
    struct ParkCase {
        const char* name;
        uint32_t controlCode;
        uint32_t timeoutMs;
        std::vector<uint8_t> strayOutput;
        std::string strayText;  // what a caller would take from the stray's output
        std::function<std::string(PlatformHandle)> run;  // the reply taken, or "failed"
    };
    const std::vector<ParkCase> cases = {
        {"ControlIn", IOCTL_P2K_CONTROL, CONTROL_IN_TIMEOUT_MS, Bytes({8, 0, 0, 0, 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}),
         "AAAAAAAA",
         [](PlatformHandle h) {
             std::vector<uint8_t> buffer = PollRequest();
             uint32_t length = 0;
             if (Usb_ControlIn(h, buffer.data(), &length, 12) != 0) return std::string("failed");
             return std::string(buffer.begin(), buffer.begin() + length);
         }},
        {"InterfaceString", IOCTL_P2K_INTERFACE_STRING, STRING_TIMEOUT_MS, StringOutput(5, u"Wrong"), "Wrong",
         [](PlatformHandle h) {
             uint8_t buffer[STRING_OUTPUT_SIZE]{};
             uint32_t characters = 0;
             if (Usb_ReadInterfaceString(h, 0x0102, buffer, &characters) != 0) return std::string("failed");
             return std::string(reinterpret_cast<char*>(buffer), characters);
         }},
    };
    constexpr uint32_t kStrayLateMs = 5000;  // after its cancel
    constexpr uint32_t kNewerDelayMs = 3000;
    constexpr uint32_t kCallerHeldMs = 2000;
    for (const ParkCase& c : cases) {
        SCOPED_TRACE(c.name);
        pc().queueDriverAction(c.controlCode, {.kind = DriverAction::NeverComplete, .rawOutput = c.strayOutput,
                                               .completeAfterCancelMs = kStrayLateMs});
        const uint64_t start = pc().nowMs();
        EXPECT_EQ(c.run(handle), "failed");
        EXPECT_EQ(pc().nowMs() - start, c.timeoutMs + CANCEL_SETTLE_TIMEOUT_MS);
        EXPECT_EQ(OpenEvents(), 1u) << "the stray request's event";

        // The newer request completes before the stray does, and its caller
        // reads it only after the stray has completed.
        pc().queueDriverAction(c.controlCode, {.delayMs = kNewerDelayMs});
        pc().preemptAt({.call = "GetOverlappedResult", .thread = 0, .forMs = kCallerHeldMs});
        pc().clearCalls();
        const std::string newer = c.run(handle);
        EXPECT_EQ(DriverRequests().size(), 1u) << "the newer request went to the driver";
        EXPECT_NE(newer, "failed");
        EXPECT_NE(newer, c.strayText) << "the stray's late completion landed under the newer request";
        if (c.controlCode == IOCTL_P2K_INTERFACE_STRING) {
            EXPECT_EQ(newer, "Motorola Test Command");
        }
        EXPECT_EQ(libState.ioRecordIndex, 1u);
        EXPECT_EQ(OpenEvents(), 1u) << "the stray's event, until a request sees it completed";

        // The stray has completed: its record serves again, and first.
        pc().clearCalls();
        EXPECT_NE(c.run(handle), "failed");
        EXPECT_EQ(libState.ioRecordIndex, 0u);
        EXPECT_EQ(OpenEvents(), 0u);
        pc().clearPreemptions();
    }
}

// Only when every record is held by a cancelled request still out do requests
// fail, without reaching the driver, and one record comes back as soon as its
// request completes.
TEST_F(UsbRequestsTest, RequestsFailOnlyWhileEveryRecordIsParked) {
    // The first completes after the last has been parked.
    constexpr uint32_t kFirstLateMs = 200000;
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.kind = DriverAction::NeverComplete, .completeAfterCancelMs = kFirstLateMs});
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.kind = DriverAction::NeverComplete, .completeAfterCancelMs = 0xFFFFFFFFu},
                           IO_RECORD_COUNT - 1);
    std::vector<uint8_t> poll = PollRequest();
    uint32_t length = 0;
    const uint64_t start = pc().nowMs();
    for (uint32_t i = 0; i < IO_RECORD_COUNT; ++i) EXPECT_EQ(Usb_ControlIn(handle, poll.data(), &length, 12), -1);
    EXPECT_EQ(OpenEvents(), IO_RECORD_COUNT);
    pc().clearCalls();
    EXPECT_EQ(Usb_ControlIn(handle, poll.data(), &length, 12), -1);
    EXPECT_EQ(DriverRequests().size(), 0u) << "no record to offer the driver";

    const uint64_t firstCompletes = start + CONTROL_IN_TIMEOUT_MS + kFirstLateMs;
    pc().advance(static_cast<uint32_t>(firstCompletes - pc().nowMs()));
    poll = PollRequest();
    EXPECT_EQ(Usb_ControlIn(handle, poll.data(), &length, 12), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(libState.ioRecordIndex, 0u);
    EXPECT_EQ(OpenEvents(), IO_RECORD_COUNT - 1);
}

// With no request to follow, the stray request is let go of once it has
// completed, and not before.
TEST_F(UsbRequestsTest, CompletedStrayRequestIsLetGoOfWithoutAnotherRequest) {
    pc().queueDriverAction(0, {.kind = DriverAction::NeverComplete, .completeAfterCancelMs = 5000});
    std::vector<uint8_t> poll = PollRequest();
    uint32_t length = 0;
    EXPECT_EQ(Usb_ControlIn(handle, poll.data(), &length, 12), -1);
    Usb_SettleStrayRequest();
    EXPECT_EQ(OpenEvents(), 1u) << "let go of while the driver still holds it";
    EXPECT_NE(libState.ioRecords[0].strayEvent, PLATFORM_NO_HANDLE);

    pc().advance(5000 - CANCEL_SETTLE_TIMEOUT_MS);
    Usb_SettleStrayRequest();
    EXPECT_EQ(OpenEvents(), 0u);
    EXPECT_EQ(libState.ioRecords[0].strayEvent, PLATFORM_NO_HANDLE);
    EXPECT_EQ(libState.ioRecordInUse.load(), 0u);
}

}  // namespace
