// The command transaction: packet, polling, read, and the reply checks.
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "link/transaction.h"
#include "link/usb_requests.h"
#include "support/link_fixture.h"

namespace {

using vpc::DriverAction;

// Opens the phone before each test, so every test starts with a device handle. Its helpers pick
// recorded driver requests out by the first bytes of their setup block.
class TransactionTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        OpenPhone();
    }

    // The first data byte must equal type. The second byte must equal request only when request is
    // non-negative, so -1 matches any request number.
    std::vector<vpc::CallRecord> Requests(uint8_t type, int request = -1) {
        std::vector<vpc::CallRecord> out;
        for (auto& c : DriverRequests())
            if (!c.data.empty() && c.data[0] == type && (request < 0 || c.data[1] == request)) out.push_back(c);
        return out;
    }
    // 41 marks sends. C1 with request 0 is a poll and C1 with request 1 is a read, as the
    // byte-level checks below confirm.
    std::vector<vpc::CallRecord> Sends() { return Requests(0x41); }
    std::vector<vpc::CallRecord> Polls() { return Requests(0xC1, 0); }
    std::vector<vpc::CallRecord> Reads() { return Requests(0xC1, 1); }

    // The count is preset to 0xDEAD and the area filled with 0xEE. A test can then tell whether
    // the library wrote the count or copied any byte.
    int32_t Echo(const std::vector<uint8_t>& payload) {
        replyLength = 0xDEAD;
        std::memset(reply, 0xEE, sizeof reply);
        return P2K_SendCMD(PHONE_CMD_ECHO, payload.data(), static_cast<uint32_t>(payload.size()), reply,
                           &replyLength);
    }

    // Every poll the driver answers with these bytes (after its prefix).
    void AnswerPollsWith(std::vector<uint8_t> pollReply) {
        // The first prefix byte carries the reply's size and the other three are zero. For
        // example, an 8-byte poll reply goes out as 08 00 00 00 followed by the eight bytes.
        std::vector<uint8_t> output = {static_cast<uint8_t>(pollReply.size()), 0, 0, 0};
        output.insert(output.end(), pollReply.begin(), pollReply.end());
        pc().setDriverScript(rig->host.commandInterfacePath(),
                             [output](const vpc::DriverRequest& r) -> std::optional<DriverAction> {
                                 // Only poll requests are answered by the script. Returning
                                 // nullopt leaves sends and reads to the simulated phone.
                                 if (r.controlCode == IOCTL_P2K_CONTROL && r.input.size() >= 2 &&
                                     r.input[0] == 0xC1 && r.input[1] == 0x00)
                                     return DriverAction{.rawOutput = output};
                                 return std::nullopt;
                             });
    }

    // Sixteen bytes beyond the largest reply let a test see whether anything was copied past
    // MAX_REPLY_DATA.
    uint8_t reply[MAX_REPLY_DATA + 16];
    uint32_t replyLength = 0;
};

// The five-byte payload gives wLength 5 + 8 = 13 and a send of 5 + 18 = 23 bytes. Those are 8
// setup bytes, the 8-byte head, the payload and two trailing zeros.
TEST_F(TransactionTest, EchoRoundTripCarriesPacketAndReply) {
    ASSERT_EQ(Echo(Bytes({'h', 'e', 'l', 'l', 'o'})), TRANSACT_OK);
    EXPECT_EQ(replyLength, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 5), "hello");
    EXPECT_EQ(reply[5], 0xEE) << "nothing copied past the data";

    auto sends = Sends();
    ASSERT_EQ(sends.size(), 1u);
    // Setup block 41 02, wValue 0, wIndex 8, wLength 13; head: sequence 1,
    // command 0FFE, payload length 5, reserved; payload; two more zero bytes.
    EXPECT_EQ(sends[0].data, Bytes({0x41, 0x02, 0, 0, 8, 0, 13, 0, 0, 1, 0x0F, 0xFE, 0, 5, 0, 0, 'h', 'e', 'l', 'l',
                                    'o', 0, 0}));
    EXPECT_EQ(sends[0].arg2, CONTROL_OUT_OUTPUT_SIZE);
    // After a send, sendLength holds the driver's output count rather than the packet length, and
    // a send returns no output.
    EXPECT_EQ(libState.sendLength, 0u) << "the driver's output count (none) is what stays in the count";
    ASSERT_EQ(phone().commands().size(), 1u);
    // SetUp leaves the counter at 0, so the first command carries sequence 1.
    EXPECT_EQ(phone().commands()[0].sequence, 1);
}

TEST_F(TransactionTest, EmptyPayloadIsSixteenBytesAndNotRead) {
    replyLength = 0;
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, nullptr, 0, reply, &replyLength), TRANSACT_OK);
    auto send = Sends().at(0);
    // With no payload, wLength drops to 8 (the head alone) and the send is 0 + 18 bytes long.
    EXPECT_EQ(send.data.size(), 18u) << "send length is the payload length + 18";
    EXPECT_EQ(send.data, Bytes({0x41, 0x02, 0, 0, 8, 0, 8, 0, 0, 1, 0x0F, 0xFE, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(replyLength, 0u);
}

// 0x1FFE is cut to its low twelve bits, 0x0FFE. Bytes 10–11 therefore read 0F FE, and the phone
// sees PHONE_CMD_ECHO.
TEST_F(TransactionTest, OnlyTheLowTwelveBitsOfTheCommandAreSent) {
    EXPECT_EQ(P2K_SendCMD(0x1000 | PHONE_CMD_ECHO, nullptr, 0, reply, &replyLength), TRANSACT_OK);
    EXPECT_EQ(Sends().at(0).data[10], 0x0F);
    EXPECT_EQ(Sends().at(0).data[11], 0xFE);
    EXPECT_EQ(phone().commands().at(0).code, PHONE_CMD_ECHO);
}

// The sequence sent is the counter's low twelve bits. seen[i] belongs to command i + 1, so command
// 4095 carries 4095, command 4096 carries 4096 & 0xFFF = 0, and command 4097 carries 1. The phone
// accepts every one of them.
TEST_F(TransactionTest, SequenceNumbersCountInTwelveBitsAndKeepBeingAccepted) {
    std::vector<uint16_t> seen;
    for (int i = 1; i <= 4097; ++i) {
        ASSERT_EQ(Echo(Bytes({1})), TRANSACT_OK) << "command " << i;
        seen.push_back(phone().commands().back().sequence);
        // Clearing after each echo keeps the phone's record from holding 4097 commands, and back()
        // stays the latest one.
        phone().clearCommands();
    }
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[4094], 4095);
    EXPECT_EQ(seen[4095], 0) << "the 4096th command";
    EXPECT_EQ(seen[4096], 1);
}

// The counter is sixteen bits wide, so incrementing 65535 gives 0, which goes out as sequence 0.
TEST_F(TransactionTest, SixteenBitCounterWrapsToZero) {
    libState.sequenceCounter = 65535;
    ASSERT_EQ(Echo(Bytes({1})), TRANSACT_OK);
    EXPECT_EQ(libState.sequenceCounter, 0);
    EXPECT_EQ(phone().commands().back().sequence, 0);
    ASSERT_EQ(Echo(Bytes({1})), TRANSACT_OK);
    EXPECT_EQ(phone().commands().back().sequence, 1);
}

// With 5 ms latency, polls go out at send+0 through send+5, which is six polls, and the sixth
// reports the reply. The read then follows at send+6.
TEST_F(TransactionTest, FirstPollFollowsTheSendAndTheReadFollowsOneMillisecondLater) {
    phone().setLatency(5);
    ASSERT_EQ(Echo(Bytes({7})), TRANSACT_OK);
    const uint64_t sent = Sends().at(0).timeMs;
    auto polls = Polls();
    ASSERT_EQ(polls.size(), 6u) << "polls at 0, 1, ..., 5 ms";
    EXPECT_EQ(polls[0].timeMs, sent);
    EXPECT_EQ(polls[5].timeMs, sent + 5);
    EXPECT_EQ(Reads().at(0).timeMs, sent + 6);
}

TEST_F(TransactionTest, PollsThatNeverReportAReplyEndAfterTheBudget) {
    struct PollCase {
        const char* name;
        std::function<void()> arrange;
    };
    // Byte 1 of a poll reply is the waiting count. Counts 3 and 255 are treated like 0, because
    // only 1 and 2 lead to a read. A one-byte reply cannot reach byte 1 at all.
    const std::vector<PollCase> cases = {
        {"count 0", [this] { AnswerPollsWith(Bytes({0, 0, 0, 0, 0, 0, 0, 0})); }},
        {"count 3", [this] { AnswerPollsWith(Bytes({0, 3, 0, 30, 0, 0, 0, 0})); }},
        {"count 255", [this] { AnswerPollsWith(Bytes({0, 255, 0, 30, 0, 0, 0, 0})); }},
        {"poll requests fail",
         [this] {
             // Every poll fails at the driver, while the send still goes through.
             pc().setDriverScript(rig->host.commandInterfacePath(),
                                  [](const vpc::DriverRequest& r) -> std::optional<DriverAction> {
                                      if (r.input.size() >= 2 && r.input[0] == 0xC1 && r.input[1] == 0)
                                          return DriverAction{.kind = DriverAction::Fail};
                                      return std::nullopt;
                                  });
         }},
        {"a reply of one byte leaves the count at 0", [this] { AnswerPollsWith(Bytes({5})); }},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls are cleared so that Polls() counts only this case's requests.
        pc().clearCalls();
        c.arrange();
        const uint64_t start = pc().nowMs();
        EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
        // The first poll goes out at once and then one per millisecond. A budget of N ms therefore
        // holds exactly N polls, at 0 through N-1, and nothing is read.
        EXPECT_EQ(pc().nowMs() - start, POLL_BUDGET_MS);
        EXPECT_EQ(Polls().size(), POLL_BUDGET_MS) << "one poll a millisecond, the first at once";
        EXPECT_TRUE(Reads().empty());
        EXPECT_EQ(replyLength, 0xDEADu);
    }
}

TEST_F(TransactionTest, BudgetCountsAcrossATickWrap) {
    rig.reset();
    LibraryState_ResetForTests();
    // The tick starts 100 ms before the 32-bit counter wraps. The elapsed virtual time must still
    // be exactly the budget.
    rig = std::make_unique<PhoneRig>(vpc::PcOptions{.startTick = 0xFFFFFFFFu - 100});
    OpenPhone();
    AnswerPollsWith(Bytes({0, 0, 0, 0}));
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
    EXPECT_EQ(pc().nowMs() - start, POLL_BUDGET_MS);
}

// Bytes 2–3 of the poll reply give a size of 9. Whether one or two replies wait, the echo still
// comes back as one byte.
TEST_F(TransactionTest, OneOrTwoWaitingRepliesAreRead) {
    for (uint8_t waiting : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(waiting));
        AnswerPollsWith(Bytes({0, waiting, 0, 9, 0, 0, 0, 0}));
        EXPECT_EQ(Echo(Bytes({'x'})), TRANSACT_OK);
        EXPECT_EQ(replyLength, 1u);
    }
}

// With waiting 2 and size 01 00 (256, big-endian), wLength is 2*2 + 256 + 4 = 264 = 0x0108, sent
// little-endian as 08 01. wValue carries the waiting count.
TEST_F(TransactionTest, ReadAsksForTwoBytesPerReplyAndTheSizeAndFour) {
    AnswerPollsWith(Bytes({0, 2, 0x01, 0x00, 0, 0, 0, 0}));
    Echo(Bytes({'x'}));
    auto read = Reads().at(0);
    // wValue 2, wIndex 8, wLength 2*2 + 256 + 4 = 264.
    EXPECT_EQ(read.data, Bytes({0xC1, 0x01, 2, 0, 8, 0, 0x08, 0x01, 0}));
}

// The read length 2*2 + 65534 + 4 = 65542 is kept to sixteen bits, so 65542 - 65536 = 6 goes out
// as 06 00.
TEST_F(TransactionTest, ReadLengthIsComputedInSixteenBits) {
    AnswerPollsWith(Bytes({0, 2, 0xFF, 0xFE, 0, 0, 0, 0}));  // 4 + 65534 + 4 = 65542 -> 6
    Echo(Bytes({'x'}));
    EXPECT_EQ(Reads().at(0).data[6], 6);
    EXPECT_EQ(Reads().at(0).data[7], 0);
}

// Only class 8 (data, copied) and class 6 (success with nothing copied) return TRANSACT_OK. Every
// other class fails and leaves the count and area untouched.
TEST_F(TransactionTest, ReplyClasses) {
    struct ClassCase {
        uint8_t replyClass;
        int32_t result;
        bool written;
    };
    for (ClassCase c : {ClassCase{8, TRANSACT_OK, true}, ClassCase{6, TRANSACT_OK, false},
                        ClassCase{4, TRANSACT_FAILED, false}, ClassCase{5, TRANSACT_FAILED, false},
                        ClassCase{7, TRANSACT_FAILED, false}, ClassCase{9, TRANSACT_FAILED, false},
                        ClassCase{0, TRANSACT_FAILED, false}, ClassCase{15, TRANSACT_FAILED, false}}) {
        SCOPED_TRACE(static_cast<int>(c.replyClass));
        phone().faultNextReplies({.replyClass = c.replyClass});
        EXPECT_EQ(Echo(Bytes({'a', 'b'})), c.result);
        EXPECT_EQ(replyLength, c.written ? 2u : 0xDEADu);
        EXPECT_EQ(reply[0], c.written ? 'a' : 0xEE);
    }
}

// The mixed cases fix the order of checks: sequence and reply flag before class, and class before
// the length check. Class 6 skips the length check. For 'abc', D is 3, so L must be 11; setting L
// to 20 or D to 1 breaks that rule.
TEST_F(TransactionTest, ReplyChecksInTheirOrder) {
    struct CheckCase {
        const char* name;
        ReplyFault fault;
        int32_t result;
    };
    const std::vector<CheckCase> cases = {
        {"byte 0 is 0", {.byte0 = 0}, TRANSACT_BAD_REPLY},
        {"byte 0 is 2", {.byte0 = 2}, TRANSACT_BAD_REPLY},
        {"reply flag clear", {.clearReplyFlag = true}, TRANSACT_BAD_REPLY},
        {"another sequence number", {.sequence = 0x0FFF}, TRANSACT_BAD_REPLY},
        {"D is not L - 8", {.totalLength = 20}, TRANSACT_BAD_REPLY},
        {"D is not L - 8 (D changed)", {.dataLength = 1}, TRANSACT_BAD_REPLY},
        {"sequence checked before class", {.sequence = 5, .replyClass = 9}, TRANSACT_BAD_REPLY},
        {"flag checked before class", {.clearReplyFlag = true, .replyClass = 9}, TRANSACT_BAD_REPLY},
        {"class 6 needs no length check", {.replyClass = 6, .totalLength = 99}, TRANSACT_OK},
        {"class checked before length", {.replyClass = 9, .totalLength = 99}, TRANSACT_FAILED},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone().faultNextReplies(c.fault);
        EXPECT_EQ(Echo(Bytes({'a', 'b', 'c'})), c.result);
        // Even class 6's success writes neither the count nor the area.
        EXPECT_EQ(replyLength, 0xDEADu) << "nothing written";
        EXPECT_EQ(reply[0], 0xEE);
    }
}

// A data reply with no data still sets the count to 0 and copies no byte.
TEST_F(TransactionTest, DataReplyWithNoDataSetsTheCountAndCopiesNothing) {
    EXPECT_EQ(Echo({}), TRANSACT_OK);
    EXPECT_EQ(replyLength, 0u);
    EXPECT_EQ(reply[0], 0xEE);
}

// The read brings the 4-byte prefix and nothing else. No reply byte overwrites the request in the
// buffer, so the check finds C1 in byte 0.
TEST_F(TransactionTest, ReadThatBringsOnlyThePrefixIsMalformed) {
    pc().setDriverScript(rig->host.commandInterfacePath(),
                         [](const vpc::DriverRequest& r) -> std::optional<DriverAction> {
                             if (r.input.size() >= 2 && r.input[0] == 0xC1 && r.input[1] == 0x01)
                                 return DriverAction{.rawOutput = Bytes({0, 0, 0, 0})};
                             return std::nullopt;
                         });
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_BAD_REPLY) << "byte 0 still holds the request's C1";
}

// The first reply arrives after the budget has run out. The second command's single read then
// fetches that earlier reply, whose sequence does not match, and neither the send nor the read is
// repeated.
TEST_F(TransactionTest, LateReplyToAnEarlierCommandIsRefusedAndNotFetchedAgain) {
    phone().faultNextReplies({.delayMs = POLL_BUDGET_MS + 1000});
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
    phone().faultNextReplies({.delayMs = 5000});
    pc().clearCalls();
    EXPECT_EQ(Echo(Bytes({2})), TRANSACT_BAD_REPLY) << "the first command's reply comes first";
    EXPECT_EQ(Reads().size(), 1u);
    EXPECT_EQ(Sends().size(), 1u);
}

// A failed send ends before any poll but has already advanced the counter to 1, so the next
// command carries 2.
TEST_F(TransactionTest, SendFailureEndsAtOnceAndUsesUpItsNumber) {
    pc().queueDriverAction(IOCTL_P2K_CONTROL, {.kind = DriverAction::Fail});
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
    EXPECT_TRUE(Polls().empty());
    EXPECT_EQ(libState.sequenceCounter, 1);
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_OK);
    EXPECT_EQ(phone().commands().back().sequence, 2);
}

// With no latency, the first poll reports the reply at once and the read starts 1 ms later. That
// read is then given its full time-out once, with no retry.
TEST_F(TransactionTest, ReadFailureIsNotRepeated) {
    pc().setDriverScript(rig->host.commandInterfacePath(),
                         [](const vpc::DriverRequest& r) -> std::optional<DriverAction> {
                             if (r.input.size() >= 2 && r.input[0] == 0xC1 && r.input[1] == 0x01)
                                 return DriverAction{.kind = DriverAction::NeverComplete};
                             return std::nullopt;
                         });
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
    EXPECT_EQ(Reads().size(), 1u);
    EXPECT_EQ(pc().nowMs() - start, 1 + CONTROL_IN_TIMEOUT_MS);
}

// In each case the reply claims more data than arrives. -2 drops two bytes from the read. D 4000
// and L 4008 agree with each other, yet only three data bytes come.
TEST_F(TransactionTest, RepliesThatClaimDataTheyDoNotBringAreRefused) {
    struct BoundCase {
        const char* name;
        ReplyFault fault;
    };
    const std::vector<BoundCase> cases = {
        {"D larger than the read brought", {.sizeChange = -2}},
        {"D and L of 65535 over a short read", {.totalLength = 7, .dataLength = 0xFFFF}},
        {"D of 4000 over three data bytes", {.totalLength = 4008, .dataLength = 4000}},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone().faultNextReplies(c.fault);
        EXPECT_EQ(Echo(Bytes({'a', 'b', 'c'})), TRANSACT_BAD_REPLY);
        EXPECT_EQ(replyLength, 0xDEADu);
        EXPECT_EQ(reply[0], 0xEE);
    }
}

// An echo of 10 bytes cannot fit an area of 4. All 12 bytes, including the 8 behind the given
// size, keep their 0x11, and the count stays 0xDEAD.
TEST_F(TransactionTest, ReplyLargerThanTheAreaGivenIsRefused) {
    const std::vector<uint8_t> payload(10, 'z');
    uint8_t area[4 + 8];
    std::memset(area, 0x11, sizeof area);
    uint32_t length = 0xDEAD;
    EXPECT_EQ(P2K_TransactInto(libState.deviceHandle, PHONE_CMD_ECHO, payload.data(), 10, area, 4, &length),
              TRANSACT_BAD_REPLY);
    EXPECT_EQ(length, 0xDEADu);
    EXPECT_EQ(std::vector<uint8_t>(area, area + sizeof area), std::vector<uint8_t>(sizeof area, 0x11));
}

// A reply of exactly MAX_REPLY_DATA fits, and the guard byte right after it keeps 0xEE.
TEST_F(TransactionTest, LargestReplyFitsTheLargestArea) {
    std::vector<uint8_t> payload(MAX_REPLY_DATA, 0x42);
    EXPECT_EQ(Echo(payload), TRANSACT_OK);
    EXPECT_EQ(replyLength, MAX_REPLY_DATA);
    EXPECT_EQ(reply[MAX_REPLY_DATA - 1], 0x42);
    EXPECT_EQ(reply[MAX_REPLY_DATA], 0xEE);
}

// Unlike a failed send, an oversized payload is refused before any driver request and before the
// counter moves.
TEST_F(TransactionTest, PayloadOverTheLimitSendsNothing) {
    std::vector<uint8_t> payload(MAX_PAYLOAD + 1, 1);
    EXPECT_EQ(Echo(payload), TRANSACT_FAILED);
    EXPECT_TRUE(DriverRequests().empty());
    EXPECT_EQ(libState.sequenceCounter, 0);
}

// Command 0x2F is answered with an acknowledgement, so the largest payload needs no equally large
// reply. Bytes 12–13 hold its length, big-endian.
TEST_F(TransactionTest, LargestPayloadGoesOutWhole) {
    phone().setHandler(0x2F, [](const std::vector<uint8_t>&) { return PhoneReply::Ack(); });
    std::vector<uint8_t> payload(MAX_PAYLOAD, 3);
    EXPECT_EQ(P2K_SendCMD(0x2F, payload.data(), MAX_PAYLOAD, reply, &replyLength), TRANSACT_OK);
    auto send = Sends().at(0);
    EXPECT_EQ(send.data.size(), MAX_PAYLOAD + 18u);
    EXPECT_EQ(phone().commands().back().payload.size(), MAX_PAYLOAD);
    EXPECT_EQ(GetBig16(send.data.data() + 12), MAX_PAYLOAD);
}

// Without a handle, the send waits out its whole time-out, then fails, and the phone receives
// nothing.
TEST_F(TransactionTest, SendCmdWithoutAPhoneFailsAtTheDriver) {
    libState.deviceHandle = PLATFORM_NO_HANDLE;
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
    EXPECT_EQ(pc().nowMs() - start, CONTROL_OUT_TIMEOUT_MS);
    EXPECT_EQ(phone().commands().size(), 0u);
}

// A null reply area refuses a data reply but accepts an acknowledgement, even with a null count
// pointer.
TEST_F(TransactionTest, SendCmdWithoutAReplyAreaRefusesDataButTakesAcknowledgements) {
    uint32_t length = 0xDEAD;
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, "ab", 2, nullptr, &length), TRANSACT_BAD_REPLY);
    EXPECT_EQ(P2K_SendCMD(0x36, "", 1, nullptr, nullptr), TRANSACT_OK);
    EXPECT_EQ(length, 0xDEADu);
}

}  // namespace
