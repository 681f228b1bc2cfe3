// File_Count, File_CountEx and File_List: pattern encoding, the count's
// judgement, entry sizes, batches and the bounds of the listing loop.
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "support/fs_fixture.h"

namespace {

class FsSearchTest : public PhoneOpenTest {
protected:
    // A listing batch: the head's count, two bytes, then `entries` entries of
    // `size` bytes, entry i named "e<i>" with tailWordA = 0x0A00 + i,
    // tailWordB = 0x0B00 + i, tailLong = 0x01020300 + i.
    static std::vector<uint8_t> Batch(uint16_t headCount, size_t entries, size_t size, int first = 0) {
        // Four head bytes with the count big-endian in the first two; each entry starts with its
        // zero-padded name, and its last 8 bytes hold two big-endian 16-bit words, then a 32-bit
        // one.
        std::vector<uint8_t> out(4, 0);
        PutBig16(out.data(), headCount);
        for (size_t i = 0; i < entries; ++i) {
            std::vector<uint8_t> e(size, 0);
            const int n = first + static_cast<int>(i);
            const std::string name = "e" + std::to_string(n);
            std::copy(name.begin(), name.end(), e.begin());
            PutBig16(e.data() + size - 8, 0x0A00 + n);
            PutBig16(e.data() + size - 6, 0x0B00 + n);
            PutBig32(e.data() + size - 4, 0x01020300 + n);
            out.insert(out.end(), e.begin(), e.end());
        }
        return out;
    }

    // n + 1 records all set to 0xEE: the extra one is a guard that shows any write past the count.
    std::vector<FileListRecord> Records(size_t n) {
        std::vector<FileListRecord> r(n + 1);
        std::memset(r.data(), 0xEE, r.size() * sizeof(FileListRecord));
        return r;
    }
    static bool Untouched(const FileListRecord& r) {
        const auto* b = reinterpret_cast<const uint8_t*>(&r);
        return std::all_of(b, b + sizeof r, [](uint8_t v) { return v == 0xEE; });
    }
};

struct PatternCase {
    std::string pattern;
    std::vector<uint8_t> payload;
};

// The payload is 00 00 00 07, each pattern byte widened to a big-endian 16-bit unit, FF FE before
// the first '*' only, and a 16-bit zero; "x*y" gives 4 + 2 + 2 + 2 * 3 + 2 = 14 = 8 + 2 * 3 bytes,
// and 0xE9 becomes 00 E9, not sign-extended.
TEST_F(FsSearchTest, PatternsAreEncodedAroundTheFirstAsterisk) {
    const PatternCase cases[] = {
        {"x*y", Bytes({0, 0, 0, 7, 0, 'x', 0xFF, 0xFE, 0, '*', 0, 'y', 0, 0})},
        {"*", Bytes({0, 0, 0, 7, 0xFF, 0xFE, 0, '*', 0, 0})},
        {"a*b*", Bytes({0, 0, 0, 7, 0, 'a', 0xFF, 0xFE, 0, '*', 0, 'b', 0, '*', 0, 0})},
        {"\xE9*", Bytes({0, 0, 0, 7, 0, 0xE9, 0xFF, 0xFE, 0, '*', 0, 0})},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        phone().clearCommands();
        File_CountEx(c.pattern.c_str());
        ASSERT_EQ(FsPayloads().size(), 1u);
        EXPECT_EQ(FsPayloads()[0], c.payload);
        EXPECT_EQ(c.payload.size(), 8 + 2 * c.pattern.size());
    }
}

// Without an asterisk, or too long for the command area (2044 characters
// fit), a pattern is refused with -1 and nothing is sent.
TEST_F(FsSearchTest, PatternsThatCannotBeEncodedAreRefused) {
    // 2043 'p' plus '*' make 2044 characters, 8 + 2 * 2044 = 4096 bytes; one more would need 4098.
    std::string longest(2043, 'p');
    longest += '*';
    ScriptFs({PhoneReply::Data({0, 1})});
    EXPECT_EQ(File_CountEx(longest.c_str()), 1);
    ASSERT_EQ(FsPayloads().size(), 1u);
    EXPECT_EQ(FsPayloads()[0].size(), 4096u);

    phone().clearCommands();
    // Each refusal below happens before sending, so the command list stays empty.
    EXPECT_EQ(File_CountEx(("p" + longest).c_str()), -1);
    EXPECT_EQ(File_CountEx("no asterisk"), -1);
    EXPECT_EQ(File_CountEx(""), -1);
    EXPECT_EQ(File_CountEx(nullptr), -1);
    EXPECT_TRUE(phone().commands().empty());
}

TEST_F(FsSearchTest, PatternIsNotReadPastItsZero) {
    // Exactly the pattern's bytes: a read past the zero would leave the block.
    auto pattern = std::make_unique<char[]>(3);
    std::memcpy(pattern.get(), "a*", 3);
    ScriptFs({PhoneReply::Data({0, 2})});
    EXPECT_EQ(File_CountEx(pattern.get()), 2);
    // Without an asterisk the scan must stop at the zero, two bytes in.
    auto noAsterisk = std::make_unique<char[]>(2);
    std::memcpy(noAsterisk.get(), "a", 2);
    EXPECT_EQ(File_CountEx(noAsterisk.get()), -1);
}

struct CountCase {
    const char* name;
    PhoneReply reply;
    int32_t expected;
};

// The count is the reply's first two bytes big-endian: 00 00 and FF FF read as -1, FF FE passes as
// 65534, bytes past the second are ignored, and a shorter reply or an acknowledgement gives -1.
TEST_F(FsSearchTest, CountReplyIsJudged) {
    const CountCase cases[] = {
        {"00 00: nothing found", PhoneReply::Data({0x00, 0x00}), -1},
        {"FF FF", PhoneReply::Data({0xFF, 0xFF}), -1},
        {"FF FE", PhoneReply::Data({0xFF, 0xFE}), 0xFFFE},
        {"01 00", PhoneReply::Data({0x01, 0x00}), 256},
        {"00 05 and more", PhoneReply::Data({0x00, 0x05, 0x01}), 5},
        {"one byte", PhoneReply::Data({0x05}), -1},
        {"acknowledgement", PhoneReply::Ack(), -1},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // What earlier replies left would pass.
        libState.fsReplyLength = 2;
        PutBig16(libState.fsReplyArea, 7);
        ScriptFs({c.reply});
        EXPECT_EQ(File_Count(), c.expected);
    }
}

struct EntrySizeCase {
    const char* name;
    std::vector<uint8_t> reply;
    uint32_t count;
    int32_t expected;
    uint32_t entrySize;
};

// File_List returns 36 for 44-byte entries and 260 for 268-byte ones and keeps the size in
// listEntrySize, 0 on failure. 4 + 11 x 268 leaves 2948 bytes, a multiple of both 44 (67) and 268
// (11): only a head of 11 picks 268, while heads of 67 and 5 fall to 44. 4 + 44 + 1 fits neither
// and fails.
TEST_F(FsSearchTest, EntrySizeFollowsFromTheReplyLength) {
    const EntrySizeCase cases[] = {
        {"two 44-byte entries", Batch(2, 2, 44), 2, 36, 44},
        {"3 x 268 = 808 bytes", Batch(3, 3, 268), 3, 260, 268},
        {"4 + 11 x 268 with a head of 67 read as 67 x 44", Batch(67, 11, 268), 67, 36, 44},
        {"4 + 11 x 268 with a head of 11 read as 11 x 268", Batch(11, 11, 268), 11, 260, 268},
        {"4 + 11 x 268 with a head of 5: the 44 rule", Batch(5, 11, 268), 5, 36, 44},
        {"length fits neither", Concat({Batch(1, 1, 44), {0}}), 1, -1, 0},
        {"shorter than the head", Bytes({0, 1}), 1, -1, 0},
    };
    for (const EntrySizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptFs({PhoneReply::Data(c.reply)});
        auto records = Records(c.count);
        EXPECT_EQ(File_List(records.data(), c.count), c.expected);
        EXPECT_EQ(libState.listEntrySize, c.entrySize);
        // The guard past the count keeps its 0xEE in every case, failures included.
        EXPECT_TRUE(Untouched(records[c.count]));
    }
}

// Each batch's entry size is its own: a short batch after a long one.
TEST_F(FsSearchTest, EveryBatchHasItsOwnEntrySize) {
    ScriptFs({PhoneReply::Data(Batch(1, 1, 268)), PhoneReply::Data(Batch(1, 1, 44, 1))});
    auto records = Records(2);
    // The first batch alone would give 260; the last batch, of 44-byte entries, decides the result
    // 36.
    EXPECT_EQ(File_List(records.data(), 2), 36);
    EXPECT_EQ(std::string(records[0].name), "e0");
    EXPECT_EQ(std::string(records[1].name), "e1");
    EXPECT_EQ(records[1].tailLong, 0x01020301u);
    // Each record ends its name with a zero right after the copied bytes: 8 + 36 = 44 for the
    // short entry, 8 + 260 = 268 for the long one.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&records[1])[44], 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&records[0])[268], 0);
}

// A record takes the entry's 8 number bytes first, then its 260 name bytes, then a zero at 268;
// from byte 269 on it is left alone.
TEST_F(FsSearchTest, RecordsHoldTheNumbersReversedThenTheName) {
    ScriptFs({PhoneReply::Data(Batch(3, 3, 268))});
    auto records = Records(3);
    ASSERT_EQ(File_List(records.data(), 3), 260);
    for (int i = 0; i < 3; ++i) {
        const FileListRecord& r = records[static_cast<size_t>(i)];
        EXPECT_EQ(r.tailLong, 0x01020300u + i);
        EXPECT_EQ(r.tailWordB, 0x0B00 + i);
        EXPECT_EQ(r.tailWordA, 0x0A00 + i);
        EXPECT_STREQ(r.name, ("e" + std::to_string(i)).c_str());
        const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
        EXPECT_EQ(bytes[267], 0) << "all 260 name bytes are copied, zeros included";
        EXPECT_EQ(bytes[268], 0) << "the name's ending 0";
        EXPECT_EQ(bytes[269], 0xEE) << "the rest stays as the caller left it";
    }

    // Reusing the records, a 44-byte entry rewrites only bytes 0 to 44, so later bytes keep what
    // the 268-byte record left.
    ScriptFs({PhoneReply::Data(Batch(1, 1, 44))});
    ASSERT_EQ(File_List(records.data(), 1), 36);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&records[0]);
    EXPECT_EQ(bytes[44], 0);
    EXPECT_EQ(bytes[45], 0) << "left from the longer record before";
}

TEST_F(FsSearchTest, BatchesFillConsecutiveRecords) {
    // 15 then 5 entries fill records 0 to 19 in order, one request per batch.
    ScriptFs({PhoneReply::Data(Batch(15, 15, 268)), PhoneReply::Data(Batch(5, 5, 268, 15))});
    auto records = Records(20);
    ASSERT_EQ(File_List(records.data(), 20), 260);
    EXPECT_EQ(FsPayloads().size(), 2u);
    for (int i = 0; i < 20; ++i) EXPECT_STREQ(records[static_cast<size_t>(i)].name, ("e" + std::to_string(i)).c_str());
    EXPECT_TRUE(Untouched(records[20]));
}

// The head says 1 although two entries follow, so only e0 is taken and a second request fills the
// next record.
TEST_F(FsSearchTest, HeadCountDecidesEvenWhenTheReplyHoldsMore) {
    ScriptFs({PhoneReply::Data(Batch(1, 2, 44)), PhoneReply::Data(Batch(1, 1, 44, 7))});
    auto records = Records(2);
    ASSERT_EQ(File_List(records.data(), 2), 36);
    EXPECT_STREQ(records[0].name, "e0");
    EXPECT_STREQ(records[1].name, "e7") << "the second entry of the first reply is ignored";
    EXPECT_EQ(FsPayloads().size(), 2u);
}

struct BadBatchCase {
    const char* name;
    std::vector<PhoneReply> replies;
    uint32_t count;
    size_t recordsFilled;
    size_t requests;
};

// Every batch must move the loop on and stay within the count and the reply.
TEST_F(FsSearchTest, ListingAlwaysEndsWithinTheCount) {
    // Zero entries, a batch of 2 when only 1 remains, a head of 3 over 2 entries, an
    // acknowledgement and empty data each give -1; recordsFilled counts records written before the
    // bad batch, 2 in the 2-then-2 case with a count of 3, which makes no third request.
    const BadBatchCase cases[] = {
        {"no entries", {PhoneReply::Data(Batch(0, 0, 44))}, 3, 0, 1},
        {"more than remain", {PhoneReply::Data(Batch(2, 2, 44)), PhoneReply::Data(Batch(2, 2, 44, 2))}, 3, 2, 2},
        {"more than the reply holds", {PhoneReply::Data(Batch(3, 2, 44))}, 3, 0, 1},
        {"acknowledgement", {PhoneReply::Ack()}, 1, 0, 1},
        {"class 8 without data", {PhoneReply::Data({})}, 1, 0, 1},
    };
    for (const BadBatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearCommands();
        // An earlier listing left a good-looking reply behind.
        libState.fsReplyLength = 48;
        PutBig16(libState.listReplyArea, 1);
        ScriptFs(c.replies);
        auto records = Records(c.count);
        EXPECT_EQ(File_List(records.data(), c.count), -1);
        // Records below recordsFilled are written; every other one, the guard included, stays
        // 0xEE.
        for (size_t i = 0; i <= c.count; ++i) EXPECT_EQ(Untouched(records[i]), i >= c.recordsFilled) << i;
        EXPECT_EQ(FsPayloads().size(), c.requests);
    }
    phone().clearCommands();
    FileListRecord record;
    // A count of 0 returns -1 at once.
    EXPECT_EQ(File_List(&record, 0), -1);
    EXPECT_EQ(FsPayloads().size(), 0u) << "a count of 0 sends nothing";
}

TEST_F(FsSearchTest, PhoneSearchMatchesPrefixAndPattern) {
    PhoneStorage& s = *phone().storage();
    for (const char* path : {"/a/mobile/audio/ring.mp3", "/a/mobile/audio/Beep.MP3", "/a/mobile/picture/x.jpg",
                             "/a/mobile/audio/sub/deep.mp3", "/c/music/song.mp3"})
        ASSERT_TRUE(s.putFile(path, Text("1")));
    struct Case {
        const char* pattern;
        int32_t count;
    } cases[] = {
        {"/a/mobile/audio/*.mp3", 2},  // '*' crosses '/': sub/deep.mp3 too; Beep.MP3 differs in case
        {"/a/*.MP3", 1},
        {"*.mp3", 3},
        {"/a/mobile/*", 7},  // the three directories below /a/mobile and the four files
        {"/c/*song*", 1},
        {"/x/*", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(File_CountEx(c.pattern), c.count);
    }
}

// 20 files come back at most 8 at a time, 8 + 8 + 4, with the last name in record 19; the
// selection made by File_Count is then used up, so a further File_List meets an empty batch.
TEST_F(FsSearchTest, PhoneHandsOutTheSelectionInBatches) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(phone().storage()->putFile("/a/f" + std::to_string(100 + i), Text("x")));
    ASSERT_EQ(File_Count(), 20);
    phone().clearCommands();
    auto records = Records(20);
    ASSERT_EQ(File_List(records.data(), 20), 260);
    EXPECT_EQ(FsPayloads().size(), 3u) << "8 + 8 + 4";
    EXPECT_STREQ(records[19].name, "/a/f119");
    EXPECT_EQ(File_List(records.data(), 1), -1) << "the selection is spent: an empty batch";
}

}  // namespace
