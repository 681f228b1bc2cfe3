// The Wireshark dissector (packaging/wireshark/corvane-p2k.lua) as tshark
// runs it on captures the library made on the virtual phone: a put, a get, a
// listing and a seem round trip decoded field by field, and protocol errors
// marked where the phone made them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture_test_support.h"
#include "link/capture_writer.h"
#include "phone/virtual_phone.h"
#include "support/link_fixture.h"

namespace {

// This is the column order of tshark's output: DecodeWithTshark splits each line on tabs in this
// order, so any field read with at() below must be listed here or the lookup throws.
const std::vector<std::string> FIELDS = {
    "frame.number",      "p2k.kind",          "p2k.seq",           "p2k.command",      "p2k.payload_length",
    "p2k.fs.sub",        "p2k.fs.param",      "p2k.fs.name",       "p2k.fs.count",     "p2k.fs.pattern",
    "p2k.fs.list_param", "p2k.poll.count",    "p2k.poll.size",     "p2k.read.count",   "p2k.read.length",
    "p2k.reply.first",   "p2k.reply.L",       "p2k.reply.flag",    "p2k.reply.seq",    "p2k.reply.class",
    "p2k.reply.D",       "p2k.reply.command_in", "p2k.fs.found",   "p2k.fs.entries",   "p2k.fs.entry_size",
    "p2k.fs.entry.name", "p2k.fs.entry.tail_long", "p2k.seem.id",  "p2k.seem.record",  "p2k.seem.offset",
    "p2k.seem.size",     "p2k.seem.status",   "p2k.data",          "p2k.error",        "p2k.status",
};

constexpr const char* PUT_NAME = "/a/put.bin";
// Sent in chunks of at most 1024 bytes, 2500 gives 1024, 1024 and 452, as the expected commands
// below spell out.
constexpr uint32_t PUT_SIZE = 2500;
constexpr uint16_t SEEM = 0x0143;

// A field's value: numbers compare by value whatever base tshark shows them
// in, bytes without separators, booleans as 1 or 0.
std::string Value(const std::string& text) {
    if (text == "True") return "1";
    if (text == "False") return "0";
    char* end = nullptr;
    // Base 0 lets strtoull take "0x004a" and "74" alike, so both come out as "74".
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The empty check matters: strtoull on "" stops at once with end on the terminator, which
    // would otherwise turn an absent field into "0".
    if (!text.empty() && end != nullptr && *end == '\0') return std::to_string(number);
    // Anything else is treated as bytes, e.g. "de:ad:be:ef" becomes "deadbeef".
    std::string bytes;
    for (char c : text)
        if (c != ':') bytes += c;
    return bytes;
}

long Number(const DecodedPacket& packet, const std::string& field) {
    const std::string value = Value(packet.at(field));
    // An absent field gives -1 instead of letting stol throw on an empty string, so the
    // expectation fails with a readable value.
    return value.empty() ? -1 : std::stol(value);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char unit[3];
    for (uint8_t b : bytes) {
        std::snprintf(unit, sizeof unit, "%02x", b);
        text += unit;
    }
    return text;
}

// A command as the operation sends it, and what its reply must decode to.
struct Expected {
    std::map<std::string, std::string> command;
    // An empty reply map checks nothing beyond the checks every reply gets in the test loop.
    std::map<std::string, std::string> reply;
};

class DissectorTest : public LinkTest {
protected:
    void SetUp() override {
        if (!TsharkPresent()) GTEST_SKIP() << "tshark is not installed (the capture stage installs it)";
        LinkTest::SetUp();
        file = FreshCapturePath("dissector");
        // The capture file is named before OpenPhone, the same order the recorder uses, so Decode
        // reads the capture of this test's commands.
        setenv(CAPTURE_VARIABLE, file.c_str(), 1);
        OpenPhone();
    }
    void TearDown() override {
        // Cleared so that tests which follow do not write into this test's file.
        unsetenv(CAPTURE_VARIABLE);
        LinkTest::TearDown();
    }

    std::vector<DecodedPacket> Decode() { return DecodeWithTshark(file, FIELDS); }

    std::string file;
};

// The packets of each transaction: the command, then everything up to the next.
std::vector<std::vector<DecodedPacket>> Transactions(const std::vector<DecodedPacket>& packets) {
    std::vector<std::vector<DecodedPacket>> transactions;
    for (const DecodedPacket& packet : packets) {
        // Packets before the first command belong to no transaction and are dropped.
        if (packet.at("p2k.kind") == "command") transactions.emplace_back();
        if (!transactions.empty()) transactions.back().push_back(packet);
    }
    return transactions;
}

// Returns the first packet of the kind, or with last set the final one; nullptr when none matches.
const DecodedPacket* Find(const std::vector<DecodedPacket>& packets, const std::string& kind, bool last = false) {
    const DecodedPacket* found = nullptr;
    for (const DecodedPacket& packet : packets)
        if (packet.at("p2k.kind") == kind) {
            found = &packet;
            if (!last) break;
        }
    return found;
}

void ExpectFields(const DecodedPacket& packet, const std::map<std::string, std::string>& expected) {
    // Both sides go through Value, so an expected "0x004a" matches a decoded 74 and byte strings
    // match with or without colons.
    for (const auto& [field, value] : expected) EXPECT_EQ(Value(packet.at(field)), Value(value)) << field;
}

TEST_F(DissectorTest, PutGetListingAndSeemRoundTripDecodeFieldByField) {
    std::vector<uint8_t> bytes(PUT_SIZE);
    // Truncated to a byte, i * 7 + 3 varies across the file, so a chunk sent from the wrong offset
    // shows up in p2k.data.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(File_Create(PUT_NAME, 0), 0);
    ASSERT_EQ(File_Write(bytes.data(), PUT_SIZE), 0);
    ASSERT_EQ(File_Close(), 0);
    std::vector<uint8_t> back(PUT_SIZE);
    ASSERT_EQ(File_Create(PUT_NAME, 0), 0);
    ASSERT_EQ(File_Read(back.data(), PUT_SIZE), 0);
    ASSERT_EQ(File_Close(), 0);
    ASSERT_EQ(File_CountEx("/a/put*"), 1);
    FileListRecord record{};
    ASSERT_EQ(File_List(&record, 1), 260);
    const uint8_t seemBytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(Seem_Write(SEEM, 1, 0, sizeof seemBytes, seemBytes), 0);
    uint8_t seemBack[16];
    ASSERT_EQ(Seem_Read(SEEM, 1, 0, sizeof seemBytes, seemBack), 4);

    // Every file-system command is 0x004a, told apart by its sub-command; these two keys overwrite
    // any same keys in more.
    auto fs = [](uint32_t sub, std::map<std::string, std::string> more) {
        more["p2k.command"] = "0x004a";
        more["p2k.fs.sub"] = std::to_string(sub);
        return more;
    };
    auto chunk = [&](size_t from, size_t size) {
        return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + from + size);
    };
    const std::map<std::string, std::string> status0 = {{"p2k.reply.D", "2"}};
    // One entry per transaction, in the order of the calls above: create, three write chunks and
    // close; create, three read chunks and close; then the search, the listing, the seem write and
    // the seem read, fourteen in all. Write payload lengths are the chunk plus 8, e.g. 1024 + 8 =
    // 1032 and 452 + 8 = 460.
    const std::vector<Expected> expected = {
        {fs(0x00, {{"p2k.fs.name", PUT_NAME}, {"p2k.fs.param", "0"}, {"p2k.payload_length", "18"}}), status0},
        {fs(0x02, {{"p2k.fs.count", "1024"}, {"p2k.payload_length", "1032"}, {"p2k.data", Hex(chunk(0, 1024))}}), {}},
        {fs(0x02, {{"p2k.fs.count", "1024"}, {"p2k.payload_length", "1032"}, {"p2k.data", Hex(chunk(1024, 1024))}}), {}},
        {fs(0x02, {{"p2k.fs.count", "452"}, {"p2k.payload_length", "460"}, {"p2k.data", Hex(chunk(2048, 452))}}), {}},
        {fs(0x04, {{"p2k.payload_length", "4"}}), {}},
        {fs(0x00, {{"p2k.fs.name", PUT_NAME}}), {}},
        {fs(0x01, {{"p2k.fs.count", "1024"}, {"p2k.payload_length", "8"}}), {{"p2k.reply.D", "1024"}, {"p2k.data", Hex(chunk(0, 1024))}}},
        {fs(0x01, {{"p2k.fs.count", "1024"}}), {{"p2k.reply.D", "1024"}, {"p2k.data", Hex(chunk(1024, 1024))}}},
        {fs(0x01, {{"p2k.fs.count", "452"}}), {{"p2k.reply.D", "452"}, {"p2k.data", Hex(chunk(2048, 452))}}},
        {fs(0x04, {}), {}},
        {fs(0x07, {{"p2k.fs.pattern", "/a/put*"}, {"p2k.payload_length", "22"}}), {{"p2k.fs.found", "1"}}},
        {fs(0x08, {{"p2k.fs.list_param", "3"}, {"p2k.payload_length", "5"}}),
         {{"p2k.fs.entries", "1"}, {"p2k.fs.entry_size", "268"}, {"p2k.fs.entry.name", PUT_NAME},
          {"p2k.fs.entry.tail_long", std::to_string(PUT_SIZE)}}},
        {{{"p2k.command", "0x002f"}, {"p2k.seem.id", "0x0143"}, {"p2k.seem.record", "1"}, {"p2k.seem.offset", "0"},
          {"p2k.seem.size", "4"}, {"p2k.payload_length", "12"}, {"p2k.data", "deadbeef"}},
         {{"p2k.seem.status", "0"}}},
        {{{"p2k.command", "0x0020"}, {"p2k.seem.id", "0x0143"}, {"p2k.seem.record", "1"}, {"p2k.seem.offset", "0"},
          {"p2k.seem.size", "4"}, {"p2k.payload_length", "8"}},
         {{"p2k.seem.status", "0"}, {"p2k.reply.D", "5"}, {"p2k.data", "00deadbeef"}}},
    };

    const std::vector<DecodedPacket> packets = Decode();
    const auto transactions = Transactions(packets);
    // A missing or extra exchange fails here rather than shifting every comparison that follows.
    ASSERT_EQ(transactions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i + 1));
        const auto& packetsOf = transactions[i];
        const DecodedPacket& command = packetsOf.front();
        // Sequence numbers start at 1 for the first command and rise by one with each.
        EXPECT_EQ(Number(command, "p2k.seq"), static_cast<long>(i + 1));
        ExpectFields(command, expected[i].command);

        const DecodedPacket* sent = Find(packetsOf, "command sent");
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(Number(*sent, "p2k.status"), 0);
        // The last poll reply is used, since a command may be polled more than once before its
        // reply is ready, as ReplayTest's slow phone shows.
        const DecodedPacket* pollReply = Find(packetsOf, "poll reply", true);
        const DecodedPacket* read = Find(packetsOf, "read");
        const DecodedPacket* reply = Find(packetsOf, "reply");
        ASSERT_TRUE(pollReply != nullptr && read != nullptr && reply != nullptr);
        EXPECT_EQ(Number(*pollReply, "p2k.poll.count"), 1);
        EXPECT_EQ(Number(*read, "p2k.read.count"), 1);
        // The read asks for the polled size plus 6 (2 + 4), e.g. a poll size of 12 gives a read
        // length of 18.
        EXPECT_EQ(Number(*read, "p2k.read.length"), 2 + Number(*pollReply, "p2k.poll.size") + 4);

        EXPECT_EQ(Number(*reply, "p2k.reply.first"), 1);
        EXPECT_EQ(Number(*reply, "p2k.reply.flag"), 1);
        EXPECT_EQ(Number(*reply, "p2k.reply.seq"), static_cast<long>(i + 1));
        EXPECT_EQ(Number(*reply, "p2k.reply.class"), 8);
        // D must be L less 8, e.g. L 1032 with D 1024.
        EXPECT_EQ(Number(*reply, "p2k.reply.D"), Number(*reply, "p2k.reply.L") - 8);
        // command_in points the reply back at the frame number of its command.
        EXPECT_EQ(Number(*reply, "p2k.reply.command_in"), Number(command, "frame.number"));
        ExpectFields(*reply, expected[i].reply);
        // In this clean session no packet of any kind carries an error text.
        for (const DecodedPacket& packet : packetsOf) EXPECT_EQ(packet.at("p2k.error"), "") << packet.at("p2k.kind");
    }
}

struct ErrorCase {
    // name becomes the suffix of the test's name, fault is injected into the phone's reply, and
    // error is the text the dissector must attach to that reply.
    const char* name;
    ReplyFault fault;
    const char* error;
};

class DissectorErrorTest : public DissectorTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DissectorErrorTest, AProtocolErrorIsMarkedAtItsReplyAlone) {
    const uint8_t payload[] = {1, 2, 3};
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    ASSERT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 3, reply, &length), 0);
    // The fault is set after a clean first command, so only the second command's reply is faulted
    // and returns 1; the third returning 0 shows the fault does not persist.
    phone().faultNextReplies(GetParam().fault);
    EXPECT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 3, reply, &length), 1);
    ASSERT_EQ(P2K_SendCMD(PHONE_CMD_ECHO, payload, 3, reply, &length), 0);

    const auto transactions = Transactions(Decode());
    ASSERT_EQ(transactions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const DecodedPacket* answer = Find(transactions[i], "reply");
        ASSERT_NE(answer, nullptr);
        // Only the faulted transaction's reply carries the error; the replies before and after it
        // stay empty.
        EXPECT_EQ(answer->at("p2k.error"), i == 1 ? GetParam().error : "") << "transaction " << i + 1;
    }
}

// 0x0123 is 291 in decimal, which the expected text sets against the command's own sequence 2.
INSTANTIATE_TEST_SUITE_P(
    Errors, DissectorErrorTest,
    ::testing::Values(ErrorCase{"SequenceMismatch", ReplyFault{.sequence = 0x0123},
                                "sequence mismatch: reply 291, command 2"},
                      ErrorCase{"DataLengthOtherThanLMinus8", ReplyFault{.dataLength = 2},
                                "D differs from L - 8"},
                      ErrorCase{"ReplyFlagClear", ReplyFault{.clearReplyFlag = true}, "reply flag clear"}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture cut short (a snap length, an edited file) declares more data
// than it holds: each field is read from the bytes there, and the packet is
// marked, never a Lua error.
TEST(Dissector, AShortCaptureIsMarkedAsSuch) {
    if (!TsharkPresent()) GTEST_SKIP() << "tshark is not installed (the capture stage installs it)";
    // A file-system create of /a/x.t, 22 bytes declared, its head and 2 bytes captured.
    const std::vector<uint8_t> command = {0, 1, 0, 0x4A, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '/', 'a', '/', 'x', '.', 't'};
    const std::string file = FreshCapturePath("short");
    // The setup and the usbmon header both declare 22 data bytes, while only the first 10 bytes of
    // the command are captured, giving the "10 of 22" in the error.
    Pcapng().interface(6).packet(1, {0x41, 0x02, 0, 0, 0, 0, 22, 0}, {command.begin(), command.begin() + 10}, 22).write(file);
    const auto packets = DecodeWithTshark(file, {"p2k.kind", "p2k.error", "_ws.expert.message"});
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].at("p2k.error"), "short capture: 10 of 22 data bytes captured");
    // The expert messages must hold no Lua error, only the dissector's own marking.
    EXPECT_EQ(packets[0].at("_ws.expert.message").find("Lua Error"), std::string::npos)
        << packets[0].at("_ws.expert.message");
}

}  // namespace
