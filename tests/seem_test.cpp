// Seem_Read and Seem_Write: the head, the status byte, the copy's bounds and
// the 10000-byte cut.
#include <gtest/gtest.h>

#include "support/fs_fixture.h"

namespace {

// Command codes of the seem read and write, which Payloads and Script select by.
constexpr uint16_t SEEM_READ = 0x0020;
constexpr uint16_t SEEM_WRITE = 0x002F;

class SeemTest : public PhoneOpenTest {};

// Each 32-bit argument goes into the head as its low 16 bits, high byte first: 0x10001 becomes 00
// 01 and 0xABCD0105 becomes 01 05; the write's length 3 becomes 00 03 and its 3 bytes follow the
// 8-byte head.
TEST_F(SeemTest, HeadCarriesTheLow16BitsOfEachArgument) {
    uint8_t data[8];
    Seem_Read(0x10001, 0x20002, 0x30003, 0x40004, data);
    Seem_Write(0xABCD0105, 0xFFFF0001, 0x10000, 3, "abc");
    ASSERT_EQ(Payloads(SEEM_READ).size(), 1u);
    EXPECT_EQ(Payloads(SEEM_READ)[0], Bytes({0, 1, 0, 2, 0, 3, 0, 4}));
    ASSERT_EQ(Payloads(SEEM_WRITE).size(), 1u);
    EXPECT_EQ(Payloads(SEEM_WRITE)[0], Bytes({0x01, 0x05, 0, 1, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

struct ReadCase {
    const char* name;
    PhoneReply reply;
    uint32_t size;
    int32_t expected;
    std::vector<uint8_t> copied;
};

// The caller's area is only known to hold `size` bytes: a longer reply is cut
// there. A reply without its status byte fails with nothing copied.
TEST_F(SeemTest, ReadReplyIsJudgedAndCopied) {
    // Size 0 copies the whole reply, and only size's low 16 bits cut it: 0x10002 cuts three data
    // bytes to 2. A nonzero status, an empty reply or an acknowledgement gives -1.
    const ReadCase cases[] = {
        {"status only", PhoneReply::Data({0}), 4, 0, {}},
        {"status and 3 bytes", PhoneReply::Data({0, 7, 8, 9}), 4, 3, {7, 8, 9}},
        {"status and 3 bytes, size 0", PhoneReply::Data({0, 7, 8, 9}), 0, 3, {7, 8, 9}},
        {"more than size", PhoneReply::Data({0, 1, 2, 3, 4, 5, 6}), 4, 4, {1, 2, 3, 4}},
        {"more than size, size above 16 bits", PhoneReply::Data({0, 1, 2, 3}), 0x10002, 2, {1, 2}},
        {"status 1", PhoneReply::Data({1, 7, 8}), 4, -1, {}},
        {"no byte at all", PhoneReply::Data({}), 4, -1, {}},
        {"acknowledgement", PhoneReply::Ack(), 4, -1, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier read left a good-looking reply.
        libState.seemReplyLength = 3;
        libState.seemReplyArea[0] = 0;
        Script(SEEM_READ, {c.reply});
        // Filled with 0xEE so the byte right after the expected copy, checked below, shows any
        // byte written too far.
        std::vector<uint8_t> data(16, 0xEE);
        EXPECT_EQ(Seem_Read(1, 1, 0, c.size, data.data()), c.expected);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + c.copied.size()), c.copied);
        EXPECT_EQ(data[c.copied.size()], 0xEE) << "nothing copied beyond";
    }
}

struct WriteCase {
    const char* name;
    uint32_t length;
    size_t sentData;  // 0: nothing sent
    int32_t expected;
};

// Pattern gives 10001 distinct bytes, one more than the cut. A length of 0x80000001 is taken as a
// large unsigned count and cut to 10000; length 0 sends nothing and gives -1.
TEST_F(SeemTest, WriteLengthIsCutTo10000) {
    const std::vector<uint8_t> data = Pattern(10001);
    const WriteCase cases[] = {
        {"1 byte", 1, 1, 0},
        {"10000", 10000, 10000, 0},
        {"10001", 10001, 10000, 0},
        {"top bit set", 0x80000001u, 10000, 0},
        {"0", 0, 0, -1},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the recorded commands lets Payloads see only this case's write.
        phone().clearCommands();
        Script(SEEM_WRITE, {PhoneReply::Data({0})});
        EXPECT_EQ(Seem_Write(5, 6, 7, c.length, data.data()), c.expected);
        const auto sent = Payloads(SEEM_WRITE);
        if (c.sentData == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // The payload is the 8-byte head plus the data, and head bytes 6 and 7 hold the sent
        // length high byte first, e.g. 27 10 for 10000.
        ASSERT_EQ(sent[0].size(), 8 + c.sentData);
        EXPECT_EQ(sent[0][6] << 8 | sent[0][7], static_cast<int>(c.sentData));
        EXPECT_TRUE(std::equal(sent[0].begin() + 8, sent[0].end(), data.begin()));
    }
}

struct WriteReplyCase {
    const char* name;
    PhoneReply reply;
    int32_t expected;
};

// An acknowledgement without data counts as the phone having taken the
// write, whatever status an earlier reply left.
TEST_F(SeemTest, WriteStatusIsJudged) {
    const WriteReplyCase cases[] = {
        {"00", PhoneReply::Data({0}), 0},
        {"00 then anything", PhoneReply::Data({0, 1, 1}), 0},
        {"01", PhoneReply::Data({1}), -1},
        {"acknowledgement after a failed write", PhoneReply::Ack(), 0},
        {"class 7", PhoneReply::Failure(), -1},
    };
    for (const WriteReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale failed status is left before each case, so an acknowledgement giving 0 shows it
        // is judged on its own; only the first data byte counts, so 00 01 01 passes.
        libState.seemWriteReply[0] = 1;
        Script(SEEM_WRITE, {c.reply});
        EXPECT_EQ(Seem_Write(1, 1, 0, 2, "ab"), c.expected);
    }
}

// Record 9/1 holds ten digits and 9/2 holds 5000 bytes of 1. As the table expects, a range is cut
// at the record's end (offset 8 size 5 gives 2 bytes), an offset past the end gives 0, size 0
// gives the whole record at offset 0 but nothing at offset 3, and the whole 5000-byte record is
// refused while 4082 bytes are answered.
TEST_F(SeemTest, VirtualPhoneAnswersRangesAndRefusesWhatDoesNotFit) {
    PhoneStorage& s = *phone().storage();
    ASSERT_TRUE(s.putSeem(9, 1, Text("0123456789")));
    ASSERT_TRUE(s.putSeem(9, 2, std::vector<uint8_t>(5000, 1)));
    struct Case {
        uint16_t record, offset, size;
        int32_t expected;
        std::string bytes;
    } cases[] = {
        {1, 0, 0, 10, "0123456789"}, {1, 2, 3, 3, "234"}, {1, 8, 5, 2, "89"},
        {1, 20, 5, 0, ""},           {1, 3, 0, 0, ""},    {2, 0, 0, -1, ""},  // 5000 bytes: too large for one reply
        {2, 0, 4082, 4082, std::string(4082, '\1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.record) + "@" + std::to_string(c.offset) + "+" + std::to_string(c.size));
        std::vector<uint8_t> data(5000, 0);
        EXPECT_EQ(Seem_Read(9, c.record, c.offset, c.size, data.data()), c.expected);
        EXPECT_EQ(std::string(data.begin(), data.begin() + c.bytes.size()), c.bytes);
    }
}

}  // namespace
