// The protocol as it must be on the wire, pinned where the other tests leave
// room: the strict PC and phone themselves, the transaction's own request
// bytes and budget, replies cut short, operations that fail on a later chunk,
// leftovers of earlier replies at every preset, and the freedom a phone has.
#include <gtest/gtest.h>

#include <functional>

#include "core/byte_order.h"
#include "fs/fs_envelope.h"
#include "link/transaction.h"
#include "link/usb_requests.h"
#include "support/fs_fixture.h"
#include "support/watcher_fixture.h"

namespace {

using vpc::DriverAction;

class WireTest : public PhoneOpenTest {
protected:
    std::vector<vpc::CallRecord> Requests(uint8_t type, int request) {
        std::vector<vpc::CallRecord> out;
        for (auto& c : DriverRequests())
            if (c.data.size() >= 2 && c.data[0] == type && c.data[1] == request) out.push_back(c);
        return out;
    }

    int32_t Echo(const std::vector<uint8_t>& payload) {
        replyLength = 0xDEAD;
        return P2K_SendCMD(PHONE_CMD_ECHO, payload.data(), static_cast<uint32_t>(payload.size()), reply,
                           &replyLength);
    }

    // Every poll the driver answers with "nothing waiting".
    void PollsFindNothing() {
        pc().setDriverScript(rig->host.commandInterfacePath(),
                             [](const vpc::DriverRequest& r) -> std::optional<DriverAction> {
                                 if (r.input.size() >= 2 && r.input[0] == 0xC1 && r.input[1] == 0)
                                     return DriverAction{.rawOutput = Bytes({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})};
                                 return std::nullopt;
                             });
    }

    uint8_t reply[MAX_REPLY_DATA];
    uint32_t replyLength = 0;
};

// The oracle itself: each deviation a library could make is seen.
TEST_F(WireTest, StrictPcAndPhoneSeeEachDeviation) {
    const std::string path = rig->host.commandInterfacePath();
    const PlatformHandle phoneHandle = libState.deviceHandle;
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    auto send = [phoneHandle](std::vector<uint8_t> request) {
        uint32_t length = static_cast<uint32_t>(request.size());
        Usb_ControlOut(phoneHandle, request.data(), &length);
    };
    auto receive = [phoneHandle](std::vector<uint8_t> request) {
        uint32_t length = 0;
        request.resize(4096, 0);
        Usb_ControlIn(phoneHandle, request.data(), &length, static_cast<uint32_t>(request.size()));
    };
    const Case cases[] = {
        {"sequence with top bits", [&] { send(Bytes({0x41, 2, 0, 0, 8, 0, 8, 0, 0x10, 1, 0x0F, 0xFE, 0, 0, 0, 0, 0, 0})); }},
        {"command code with top bits", [&] { send(Bytes({0x41, 2, 0, 0, 8, 0, 8, 0, 0, 1, 0x1F, 0xFE, 0, 0, 0, 0, 0, 0})); }},
        {"declared length off", [&] { send(Bytes({0x41, 2, 0, 0, 8, 0, 8, 0, 0, 1, 0x0F, 0xFE, 0, 1, 0, 0, 0, 0})); }},
        {"reserved head bytes", [&] { send(Bytes({0x41, 2, 0, 0, 8, 0, 8, 0, 0, 1, 0x0F, 0xFE, 0, 0, 0, 9, 0, 0})); }},
        {"trailing bytes set", [&] { send(Bytes({0x41, 2, 0, 0, 8, 0, 8, 0, 0, 1, 0x0F, 0xFE, 0, 0, 0, 0, 0, 7})); }},
        {"one trailing byte", [&] { send(Bytes({0x41, 2, 0, 0, 8, 0, 8, 0, 0, 1, 0x0F, 0xFE, 0, 0, 0, 0, 0})); }},
        {"wIndex of the command", [&] { send(Bytes({0x41, 2, 0, 0, 9, 0, 8, 0, 0, 1, 0x0F, 0xFE, 0, 0, 0, 0, 0, 0})); }},
        {"modem-mode request index", [&] { send(Bytes({0x40, 1, 0, 0, 0, 0, 0, 0, 0})); }},
        {"poll length", [&] { receive(Bytes({0xC1, 0, 0, 0, 8, 0, 9, 0, 0})); }},
        {"poll value", [&] { receive(Bytes({0xC1, 0, 1, 0, 8, 0, 8, 0, 0})); }},
        {"byte after the poll's setup", [&] { receive(Bytes({0xC1, 0, 0, 0, 8, 0, 8, 0, 5})); }},
        {"read without a poll", [&] { receive(Bytes({0xC1, 1, 1, 0, 8, 0, 20, 0, 0})); }},
        {"phone opened with flags",
         [&] { Platform_CloseHandle(Platform_CreateFile(path.c_str(), 0xC0000000u, 3, 3, 0x40000000u, 0)); }},
        {"phone opened without sharing",
         [&] { Platform_CloseHandle(Platform_CreateFile(path.c_str(), 0xC0000000u, 0, 3, 0, 0)); }},
        {"pause of 2 ms", [] { Platform_Sleep(2); }},
        {"record without zero fill", [] { Platform_GlobalFree(Platform_GlobalAlloc(0, 16)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeViolations();
        c.act();
        EXPECT_FALSE(TakeViolations().empty());
    }
}

// The counter's top four bits never reach the wire, and the reply is matched
// on the twelve bits the command carried.
TEST_F(WireTest, SequenceOnTheWireIsTheCountersLowTwelveBits) {
    for (uint16_t counter : {0x0FFEu, 0x1233u, 0x7FFEu, 0xFFFEu}) {
        SCOPED_TRACE(counter);
        libState.sequenceCounter = counter;
        phone().clearCommands();
        ASSERT_EQ(Echo(Bytes({1})), TRANSACT_OK);
        const uint16_t carried = static_cast<uint16_t>((counter + 1) & 0x0FFF);
        EXPECT_EQ(phone().commands().back().sequence, carried);
        const auto sends = Requests(0x41, 2);
        EXPECT_EQ(GetBig16(sends.back().data.data() + 8), carried);
    }
}

// Bits 12-14 of the reply's sequence word are not the library's: a reply with
// them set answers the command all the same.
TEST_F(WireTest, ReplyMatchesOnTwelveBitsWhateverBits12To14Hold) {
    phone().setFreedom({.ignoredBits = true});
    for (uint16_t counter : {0u, 0x0FFEu, 0x5000u}) {
        libState.sequenceCounter = counter;
        ASSERT_EQ(Echo(Bytes({4, 5})), TRANSACT_OK) << counter;
        EXPECT_EQ(replyLength, 2u);
    }
}

// After a long command the send area's bytes after a short one's packet are
// zero again: the area is cleared for every command.
TEST_F(WireTest, ShortCommandAfterALongOneHandsOverZerosAfterItsPacket) {
    ASSERT_EQ(Echo(std::vector<uint8_t>(3000, 0xFF)), TRANSACT_OK);
    ASSERT_EQ(Echo(Bytes({1})), TRANSACT_OK);
    const auto sends = Requests(0x41, 2);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].data, Concat({Bytes({0x41, 2, 0, 0, 8, 0, 9, 0}), {sends[1].data[8], sends[1].data[9]},
                                     Bytes({0x0F, 0xFE, 0, 1, 0, 0, 1, 0, 0})}));
}

// The polling budget runs from the end of the send, however long the send took.
TEST_F(WireTest, PollingBudgetStartsWhenTheSendHasCompleted) {
    PollsFindNothing();
    pc().queueDriverAction(IOCTL_P2K_CONTROL, DriverAction{.delayMs = 7000});  // the send
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(Echo(Bytes({1})), TRANSACT_FAILED);
    EXPECT_EQ(pc().nowMs() - start, 7000 + POLL_BUDGET_MS);
    EXPECT_EQ(Requests(0xC1, 0).size(), POLL_BUDGET_MS);
}

// A data reply without data cut short of the last bytes of its head: the bytes
// the read did not reach are zero, so D is 0 and L is 8; a good empty reply.
TEST_F(WireTest, EmptyDataReplyCutShortOfItsHeadIsGood) {
    for (int cut : {1, 2, 4, 5}) {
        SCOPED_TRACE(cut);
        phone().faultNextReplies({.sizeChange = -cut});
        EXPECT_EQ(Echo({}), TRANSACT_OK);
        EXPECT_EQ(replyLength, 0u);
    }
    phone().faultNextReplies({.sizeChange = -6});  // the class byte is not reached: class 0
    EXPECT_EQ(Echo({}), TRANSACT_FAILED);
}

// A multi-chunk operation whose later chunk fails fails, whatever the chunk
// before it left behind; an acknowledgement of a later chunk passes where the
// operation's rule lets it.
TEST_F(WireTest, LaterChunkFailuresEndTheOperation) {
    struct Fault {
        const char* name;
        ReplyFault fault;
        bool writePasses;  // File_Write takes it (an acknowledgement)
    };
    const Fault faults[] = {
        {"time-out", {.never = true}, false},
        {"class 7", {.replyClass = 7}, false},
        {"wrong sequence", {.sequence = 0x0ABC}, false},
        {"acknowledgement", {.replyClass = 6}, true},
    };
    struct Operation {
        const char* name;
        std::function<PhoneReply(const std::vector<uint8_t>&)> answer;
        std::function<int32_t()> run;
    };
    std::vector<uint8_t> buffer(3000);
    std::vector<FileListRecord> records(3);
    const Operation operations[] = {
        {"File_Read",
         [](const std::vector<uint8_t>& p) { return PhoneReply::Data(std::vector<uint8_t>(GetBig32(p.data() + 4), 7)); },
         [&] { return File_Read(buffer.data(), 3000); }},
        {"File_Write", [](const std::vector<uint8_t>&) { return PhoneReply::Data({0, 0}); },
         [&] { return File_Write(buffer.data(), 3000); }},
        {"File_List",
         [](const std::vector<uint8_t>&) {
             std::vector<uint8_t> batch(4 + 268, 0);
             batch[1] = 1;
             return PhoneReply::Data(batch);
         },
         [&] { return File_List(records.data(), 3); }},
    };
    for (const Operation& op : operations) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(op.name) + ", " + f.name + " on the second chunk");
            phone().setHandler(0x004A, op.answer);
            phone().faultNextReplies({});
            phone().faultNextReplies(f.fault);
            const bool passes = f.writePasses && std::string(op.name) == "File_Write";
            EXPECT_EQ(op.run(), passes ? 0 : -1);
            phone().setHandler(0x004A, op.answer);
        }
    }
}

// Every preset holds against an earlier reply's leftovers: a one-byte reply 01
// leaves the reply length at 1 and the first byte at 1, and then the operation
// meets an acknowledgement without data.
TEST_F(WireTest, PresetsHoldAgainstAnEarlierReplysLeftovers) {
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        int32_t expected;
        std::vector<PhoneReply> after;  // replies after the acknowledgement
    };
    std::vector<uint8_t> bytes(10, 3);
    std::vector<FileListRecord> records(2);
    char volume[512];  // the volume area File_VolInfo fills is 512 bytes
    const Case cases[] = {
        {"File_Close", [] { libState.openFileCount = 1; return File_Close(); }, 0, {}},
        {"File_SetPointer", [] { return File_SetPointer(0, 0); }, 0, {}},
        {"File_Delete", [] { return File_Delete("/a/x"); }, 0, {}},
        {"File_DeleteDir", [] { return File_DeleteDir("/a/d"); }, 0, {}},
        {"File_Create", [] { libState.openFileCount = 0; return File_Create("/a/x", 0); }, 0, {}},
        {"File_Write", [&] { return File_Write(bytes.data(), 10); }, 0, {}},
        {"File_Read", [&] { return File_Read(bytes.data(), 10); }, -1, {}},
        {"File_Count", [] { return File_Count(); }, -1, {}},
        {"File_List", [&] { return File_List(records.data(), 1); }, -1, {}},
        {"File_GetFreeSpace", [] { return File_GetFreeSpace("/a/"); }, -1, {}},
        {"File_VolInfo", [&] { return File_VolInfo(volume); }, 256, {PhoneReply::Data({0, 0, 1, 0})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PhoneReply> script = {PhoneReply::Status(1), PhoneReply::Ack()};
        script.insert(script.end(), c.after.begin(), c.after.end());
        ScriptFs(script);
        ASSERT_EQ(File_Delete("/a/leftover"), -1);
        ASSERT_EQ(libState.fsReplyLength, 1u);
        EXPECT_EQ(c.run(), c.expected);
    }
}

// The same work gives the same results whatever freedom the phone takes.
TEST_F(WireTest, FreedomsOfThePhoneChangeNoResult) {
    struct Case {
        const char* name;
        PhoneFreedom freedom;
    };
    const Case cases[] = {
        {"none", {}},
        {"ignored bits set", {.ignoredBits = true}},
        {"acknowledgements without data", {.acknowledgeWithoutData = true}},
        {"failures as 00", {.failureStatus = 0x00}},
        {"failures as FF", {.failureStatus = 0xFF}},
        {"short reads", {.readSlack = 40}},
        {"all at once", {.ignoredBits = true, .acknowledgeWithoutData = true, .failureStatus = 0x7F, .readSlack = 9}},
    };
    const std::vector<uint8_t> data = Pattern(2500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phone().setFreedom(c.freedom);
        const std::string name = std::string("/a/") + c.name;
        ASSERT_EQ(File_Create(name.c_str(), 0), 0);
        EXPECT_EQ(File_Write(data.data(), 2500), 0);
        EXPECT_EQ(File_SetPointer(0, 0), 0);
        std::vector<uint8_t> back(2500);
        EXPECT_EQ(File_Read(back.data(), 2500), 0);
        EXPECT_EQ(back, data);
        EXPECT_EQ(File_SetPointer(9999, 0), -1) << "past the end";
        EXPECT_EQ(File_Close(), 0);
        EXPECT_EQ(File_Close(), -1) << "nothing counted open";
        libState.openFileCount = 1;
        EXPECT_EQ(File_Close(), -1) << "the phone has nothing open";
        libState.openFileCount = 0;
        EXPECT_EQ(File_Delete("/a/missing"), -1);
        EXPECT_EQ(File_CreateDir("/a/dir", 0), 0);
        EXPECT_EQ(File_DeleteDir("/a/dir"), 0);
        EXPECT_EQ(File_Delete(name.c_str()), 0);
        EXPECT_EQ(Echo(Bytes({1, 2, 3})), TRANSACT_OK);
        EXPECT_EQ(replyLength, 3u);
    }
}

// Eleven long entries a batch: 4 + 11 x 268 is also 4 + 67 x 44, and the
// batch's own count of 11 decides.
TEST_F(WireTest, BatchesOfElevenLongEntriesAreListed) {
    for (int i = 0; i < 23; ++i) {
        const std::string name = "/a/f" + std::to_string(100 + i);
        ASSERT_EQ(File_Create(name.c_str(), 0), 0);
        ASSERT_EQ(File_Close(), 0);
    }
    phone().setListBatch(11);
    const int32_t found = File_Count();
    ASSERT_EQ(found, 23);
    std::vector<FileListRecord> records(23);
    EXPECT_EQ(File_List(records.data(), 23), 260);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(std::string(records[i].name), "/a/f" + std::to_string(100 + i));
}

// The chunks of a transfer cover it once, in order, and never wrap, up to the
// largest count.
TEST(FsChunkTest, ChunksCoverTheCountOnceWithoutWrapping) {
    struct Case {
        uint32_t count;
        uint32_t chunks;
        uint32_t lastOffset;
        uint32_t lastSize;
    };
    const Case cases[] = {
        {1, 1, 0, 1},
        {1024, 1, 0, 1024},
        {1025, 2, 1024, 1},
        {3000, 3, 2048, 952},
        {0xFFFFFC00u, 0x3FFFFFu, 0xFFFFF800u, 1024},
        {0xFFFFFC01u, 0x400000u, 0xFFFFFC00u, 1},
        {0xFFFFFFFFu, 0x400000u, 0xFFFFFC00u, 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        uint32_t offset = 0, size = 0;
        ASSERT_TRUE(Fs_Chunk(c.count, 0, &offset, &size));
        EXPECT_EQ(offset, 0u);
        ASSERT_TRUE(Fs_Chunk(c.count, c.chunks - 1, &offset, &size));
        EXPECT_EQ(offset, c.lastOffset);
        EXPECT_EQ(size, c.lastSize);
        EXPECT_FALSE(Fs_Chunk(c.count, c.chunks, &offset, &size));
        EXPECT_FALSE(Fs_Chunk(c.count, 0xFFFFFFFFu, &offset, &size));
    }
}

class RetiredHandleTest : public WatcherTest {};

// Mode_SwitchToAT read the phone's handle, and the watcher retired it before
// the pause took hold: the modem-mode request is not sent on it.
TEST_F(RetiredHandleTest, ModemRequestIsNotSentOnAHandleRetiredBeforeThePause) {
    P2K_Init(RecordStatus);
    ASSERT_TRUE(WaitForNotifications(1));
    const PlatformHandle handle = libState.deviceHandle;
    pc().setCallObserver([](const vpc::CallRecord& call) {
        if (call.name == "SuspendThread") libState.deviceHandle = PLATFORM_NO_HANDLE;
    });
    pc().clearCalls();
    Mode_SwitchToAT();
    pc().setCallObserver(nullptr);
    EXPECT_EQ(pc().callCount("SuspendThread"), 1u);
    EXPECT_EQ(pc().callCount("DeviceIoControl"), 0u) << "nothing on handle " << handle;
    EXPECT_EQ(phone().mode(), PhoneMode::Command);
    Mode_SwitchToP2K(nullptr);
}

}  // namespace
