// A fault campaign in virtual time: thousands of random (seeded, so every run
// is the same) interleavings of plugging and unplugging, the phone's own mode
// changes, the application's mode switches and calls, failures of the driver
// and of the PC, spoilt replies, and file operations, while the watcher
// cycles. Afterwards the
// phone is left plugged in, then unplugged, and the campaign checks: every 1
// the watcher told was followed by exactly one 0 from the watcher; nothing is
// left open or allocated; openFileCount is what the successful creates and
// closes imply; no driver request outlived its time-out and no call its time
// budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/transaction.h"
#include "support/request_budget.h"
#include "support/watcher_fixture.h"

namespace {

using vpc::DriverAction;
using vpc::FaultPoint;
using vpc::HandleKind;

constexpr int kSteps = 600;
constexpr uint32_t kSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8};  // 8 x 600 interleaved steps

// The longest one transaction may take (the send's time-out, the polling
// budget run past by one poll's time-out, two 1 ms pauses, the read's
// time-out), and the longest an application request may wait for the shared
// request record while the watcher's string request holds it.
// A request given up may take its cancel's settling time besides (the last
// poll and the read).
constexpr uint64_t kTransactionBudgetMs = CONTROL_OUT_TIMEOUT_MS + POLL_BUDGET_MS + CONTROL_IN_TIMEOUT_MS +
                                          2 * POLL_PAUSE_MS + CONTROL_IN_TIMEOUT_MS + 2 * CANCEL_SETTLE_TIMEOUT_MS;
constexpr uint64_t kRecordWaitMs = STRING_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS + 1;

constexpr FaultPoint kPcFaults[] = {
    FaultPoint::CreateEvent,        FaultPoint::ResetEvent,  FaultPoint::WaitForEvent,
    FaultPoint::GetClassInterfaces, FaultPoint::InterfaceSizeQuery, FaultPoint::GlobalAlloc,
    FaultPoint::InterfaceDetailRead, FaultPoint::CreateFile, FaultPoint::RegOpenKey,
    FaultPoint::WriteFile,
};

class FaultCampaignTest : public WatcherTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        LibraryState_ResetForTests();
        Heard().clear();
        rig = std::make_unique<PhoneRig>(vpc::PcOptions{.recordCalls = false});
        pc().setCallObserver([this](const vpc::CallRecord& call) { budget.observe(call); });
        random.seed(GetParam());
    }

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random() % n); }

    // Runs one application call and checks it against its budget.
    template <typename Call>
    void Timed(const char* name, uint64_t budgetMs, Call call) {
        const uint64_t start = pc().nowMs();
        call();
        const uint64_t took = pc().nowMs() - start;
        EXPECT_LE(took, budgetMs) << name << " at step " << step;
        longestCallMs = std::max(longestCallMs, took);
    }

    void SendEcho() {
        const uint32_t length = Below(CORVANE_MAX_REPLY_DATA + 1);
        std::vector<uint8_t> payload(length, static_cast<uint8_t>(step));
        // The reply area with a guard band behind it.
        std::vector<uint8_t> reply(CORVANE_MAX_REPLY_DATA + 64, 0xEE);
        uint32_t replyLength = 0xDEAD;
        int32_t result = 0;
        Timed("P2K_SendCMD", kTransactionBudgetMs + kRecordWaitMs, [&] {
            result = P2K_SendCMD(PHONE_CMD_ECHO, payload.data(), length, reply.data(), &replyLength);
        });
        EXPECT_TRUE(result == 0 || result == 1 || result == -1) << result;
        for (size_t i = CORVANE_MAX_REPLY_DATA; i < reply.size(); ++i)
            ASSERT_EQ(reply[i], 0xEE) << "written past the reply area at step " << step;
        if (result == 0 && replyLength != 0xDEAD) {
            EXPECT_LE(replyLength, static_cast<uint32_t>(CORVANE_MAX_REPLY_DATA));
            ++goodEchoes;
        }
    }

    // One of the file operations that change or use the open file; the model
    // counts what the successful creates and closes imply.
    void FileCall() {
        const uint32_t count = Below(3 * 1024 + 100) + 1;
        const uint64_t chunks = (count + 1023) / 1024;
        int32_t result = 0;
        switch (Below(4)) {
            case 0:
                Timed("File_Create", kTransactionBudgetMs + kRecordWaitMs,
                      [&] { result = File_Create(Below(2) ? "/a/campaign.bin" : "/a/notes.txt", 0); });
                if (result == 0) ++openFiles;
                break;
            case 1:
                Timed("File_Close", kTransactionBudgetMs + kRecordWaitMs, [&] { result = File_Close(); });
                if (result == 0) --openFiles;
                break;
            case 2: {
                std::vector<uint8_t> buffer(count + 64, 0xEE);
                Timed("File_Read", chunks * (kTransactionBudgetMs + kRecordWaitMs),
                      [&] { result = File_Read(buffer.data(), count); });
                for (size_t i = count; i < buffer.size(); ++i)
                    ASSERT_EQ(buffer[i], 0xEE) << "File_Read wrote past the buffer at step " << step;
                break;
            }
            default: {
                std::vector<uint8_t> data(count, static_cast<uint8_t>(step));
                Timed("File_Write", chunks * (kTransactionBudgetMs + kRecordWaitMs),
                      [&] { result = File_Write(data.data(), count); });
            }
        }
        EXPECT_TRUE(result == 0 || result == -1) << result;
        EXPECT_EQ(libState.openFileCount, openFiles) << "at step " << step;
        fileSuccesses += result == 0;
    }

    void QueueDriverFault() {
        static constexpr uint32_t kCodes[] = {0, IOCTL_P2K_CONTROL, IOCTL_P2K_INTERFACE_STRING};
        DriverAction action;
        switch (Below(3)) {
            case 0: action.kind = DriverAction::Fail; break;
            case 1: action.kind = DriverAction::NeverComplete; break;
            default: action.delayMs = Below(60000); break;
        }
        // Windows: once cancelled, it may still complete, within the wait for
        // it or after.
        if (action.kind != DriverAction::Fail && Below(2) == 0)
            action.completeAfterCancelMs = Below(2 * CANCEL_SETTLE_TIMEOUT_MS);
        pc().queueDriverAction(kCodes[Below(3)], action, static_cast<int>(Below(3)) + 1);
    }

    // A reply spoilt one way or another. Replies that never come, or come
    // after the polling budget, cost forty thousand polls each: they are kept
    // rare so that the campaign stays quick.
    void SpoilReply() {
        ReplyFault fault;
        switch (Below(6)) {
            case 0:
                if (Below(4) == 0) fault.never = true;
                break;
            case 1: fault.delayMs = Below(4) == 0 ? Below(45000) : Below(2000); break;
            case 2: fault.sequence = static_cast<uint16_t>(Below(4096)); break;
            case 3: fault.replyClass = static_cast<uint8_t>(Below(16)); break;
            case 4: fault.dataLength = static_cast<uint16_t>(Below(65536)); break;
            default: fault.sizeChange = static_cast<int>(Below(8000)) - 4000; break;
        }
        phone().faultNextReplies(fault);
    }

    // The phone takes another share of the freedom the protocol gives it.
    void TakeFreedom() {
        static constexpr uint8_t kFailureStatuses[] = {0x00, 0x01, 0x7F, 0xFF};
        PhoneFreedom freedom;
        freedom.ignoredBits = Below(2) == 1;
        freedom.acknowledgeWithoutData = Below(2) == 1;
        if (Below(2) == 1) freedom.failureStatus = kFailureStatuses[Below(4)];
        freedom.readSlack = static_cast<uint16_t>(Below(2) == 1 ? Below(100) : 0);
        phone().setFreedom(freedom);
    }

    // One random step; the weights leave the watcher time to find the phone
    // again between the disturbances, so that application calls reach it.
    void Step() {
        const uint32_t roll = Below(60);
        if (roll < 2) return phone().setMode(PhoneMode::Off);
        if (roll < 5) return phone().setMode(PhoneMode::Command);
        if (roll < 6) return phone().setMode(Below(2) ? PhoneMode::Modem : PhoneMode::MemoryCard);
        if (roll < 7) return Timed("Mode_SwitchToAT", CONTROL_OUT_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS + kRecordWaitMs, [] { Mode_SwitchToAT(); });
        if (roll < 8) return Timed("Mode_SwitchToTF", CONTROL_OUT_TIMEOUT_MS + CANCEL_SETTLE_TIMEOUT_MS + kRecordWaitMs, [] { Mode_SwitchToTF(); });
        if (roll < 11) return Timed("Mode_SwitchToP2K", 0, [] { Mode_SwitchToP2K(RecordStatus); });
        if (roll < 12) return SetCOMPort(Below(3) == 0 ? rig->host.layout().modemPort.c_str() : nullptr);
        if (roll < 14) return QueueDriverFault();
        if (roll < 15) return pc().injectFault(kPcFaults[Below(std::size(kPcFaults))]);
        if (roll < 16) return SpoilReply();
        if (roll < 17) return TakeFreedom();
        if (roll < 18) return Timed("P2K_Suspend", kTransactionBudgetMs + kRecordWaitMs, [] { P2K_Suspend(); });
        if (roll < 19) return Timed("P2K_Restart", kTransactionBudgetMs + kRecordWaitMs, [] { P2K_Restart(); });
        if (roll < 20) {
            const int32_t status = P2K_GetStatus();
            EXPECT_TRUE(status == 0 || status == 1) << status;
            return;
        }
        if (roll < 28) return SendEcho();
        if (roll < 40) return FileCall();
        pc().advance(Below(10000));
    }

    // Clears what is left of the faults, hands the phone back to the watcher
    // and lets it connect; then unplugs it and lets the watcher see it go. A
    // card-mode request still pending may pause the watcher once more after
    // the first resume, as it would for an application: so resume until the
    // phone is found.
    void Settle() {
        pc().clearFaults();
        SetCOMPort(nullptr);
        phone().setMode(PhoneMode::Command);
        bool connected = false;
        for (int attempt = 0; attempt < 20 && !connected; ++attempt) {
            Mode_SwitchToP2K(RecordStatus);
            connected = WaitForStatus(1, 60 * 1000);
        }
        ASSERT_TRUE(connected) << "the phone was not found again";
        phone().setMode(PhoneMode::Off);
        ASSERT_TRUE(WaitForStatus(0, 60 * 1000));
        pc().advance(DISCONNECT_PAUSE_MS + CYCLE_START_PAUSE_MS + 1);
    }

    void ExpectWatcherProtocol() {
        int32_t expected = 1;
        size_t connections = 0;
        for (const Notification& n : Heard().all()) {
            if (n.thread == 0) {
                EXPECT_EQ(n.status, 0) << "the application's thread is told 0 only";
                continue;
            }
            ASSERT_EQ(n.status, expected) << "the watcher broke the 1-then-0 protocol at " << n.timeMs << " ms";
            connections += n.status;
            expected = 1 - expected;
        }
        EXPECT_EQ(expected, 1) << "the last 1 was not followed by its 0";
        EXPECT_GT(connections, 1u) << "the campaign never reconnected";
        std::printf("seed %u: %zu connections, %d echoes answered, %d file calls succeeded, %llu driver requests, "
                    "longest call %llu ms\n",
                    GetParam(), connections, goodEchoes, fileSuccesses, static_cast<unsigned long long>(budget.requests()),
                    static_cast<unsigned long long>(longestCallMs));
    }

    void ExpectNothingLeft() {
        EXPECT_EQ(pc().openHandleCount(HandleKind::Thread), 1u) << "the watcher";
        for (HandleKind kind : {HandleKind::Event, HandleKind::PhoneInterface, HandleKind::Disk,
                                HandleKind::SerialPort, HandleKind::Key, HandleKind::InterfaceSet})
            EXPECT_EQ(pc().openHandleCount(kind), 0u) << "handles of kind " << static_cast<int>(kind);
        EXPECT_EQ(pc().liveRecordCount(), 0u);
        EXPECT_EQ(pc().badFrees(), 0u);
        EXPECT_EQ(pc().badBuffers(), 0u);
        EXPECT_EQ(libState.phoneRecord, nullptr);
        EXPECT_EQ(libState.ioRecordInUse.load(), 0u);
        for (const IoRecord& record : libState.ioRecords) EXPECT_EQ(record.strayEvent, PLATFORM_NO_HANDLE);
    }

    RequestBudget budget;
    std::mt19937 random;
    int step = 0;
    int goodEchoes = 0;
    uint32_t openFiles = 0;
    int fileSuccesses = 0;
    uint64_t longestCallMs = 0;
};

TEST_P(FaultCampaignTest, RandomInterleavingsKeepTheProtocolLeakNothingAndKeepTheirBudgets) {
    P2K_Init(RecordStatus);
    for (step = 0; step < kSteps; ++step) {
        Step();
        if (HasFatalFailure()) return;
    }
    Settle();
    ExpectWatcherProtocol();
    ExpectNothingLeft();
    EXPECT_EQ(budget.overruns(), 0u) << budget.firstOverrun();
    EXPECT_GT(goodEchoes + fileSuccesses, 0) << "no application call ever got through";
    EXPECT_EQ(libState.openFileCount, openFiles) << "openFileCount against the successful creates and closes";
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultCampaignTest, ::testing::ValuesIn(kSeeds));

}  // namespace
