// File_Create, File_Read, File_Write, File_SetPointer, File_Close: chunks,
// offsets, judgements and the open-file count.
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "support/fs_fixture.h"

namespace {

class FsTransferTest : public PhoneOpenTest {
protected:
    // The phone answers every FS_READ with as many bytes as the chunk asks,
    // each byte the number of the chunk (1, 2, ...).
    void AnswerReadsInFull() {
        // Held by shared_ptr so every copy of the handler shares one counter across calls.
        auto chunkNumber = std::make_shared<uint8_t>(0);
        phone().setHandler(0x004A, [chunkNumber](const std::vector<uint8_t>& p) {
            ++*chunkNumber;
            // The requested length is the big-endian 32-bit field at bytes 4 to 7 of the request.
            return PhoneReply::Data(std::vector<uint8_t>(GetBig32(p.data() + 4), *chunkNumber));
        });
    }
    // Collects that length field from every FS payload sent, in sending order.
    std::vector<uint32_t> ChunkFields() {
        std::vector<uint32_t> out;
        for (auto& p : FsPayloads()) out.push_back(GetBig32(p.data() + 4));
        return out;
    }
};

struct ReadCase {
    uint32_t count;
    std::vector<uint32_t> chunks;
};

// Chunks are at most 1024 bytes with the rest last, 3000 = 1024 + 1024 + 952; each request is 8
// bytes and chunk k lands at k * 1024, so byte i holds i / 1024 + 1 and the guard at count stays
// 0xEE.
TEST_F(FsTransferTest, ReadAsksForChunksAndPlacesThemAtMultiplesOf1024) {
    const ReadCase cases[] = {
        {1, {1}},
        {1024, {1024}},
        {1025, {1024, 1}},
        {3000, {1024, 1024, 952}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.count);
        phone().clearCommands();
        AnswerReadsInFull();
        std::vector<uint8_t> buffer(c.count + 1, 0xEE);
        ASSERT_EQ(File_Read(buffer.data(), c.count), 0);
        EXPECT_EQ(ChunkFields(), c.chunks);
        for (auto& p : FsPayloads()) EXPECT_EQ(p.size(), 8u);
        for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(buffer[i], i / 1024 + 1) << "byte " << i;
        EXPECT_EQ(buffer[c.count], 0xEE);
    }
}

// A 10-byte answer to the first chunk is not an error: bytes 10 to 1023 stay untouched and the
// second chunk still goes to 1024.
TEST_F(FsTransferTest, ShortReplyLeavesTheRestOfItsStretch) {
    ScriptFs({PhoneReply::Data(std::vector<uint8_t>(10, 0x11)), PhoneReply::Data(std::vector<uint8_t>(1024, 0x22))});
    std::vector<uint8_t> buffer(2048, 0xEE);
    ASSERT_EQ(File_Read(buffer.data(), 2048), 0);
    EXPECT_EQ(buffer[9], 0x11);
    EXPECT_EQ(buffer[10], 0xEE);
    EXPECT_EQ(buffer[1023], 0xEE);
    EXPECT_EQ(buffer[1024], 0x22);
}

// An empty answer returns -1 but keeps the 1024 bytes of the first chunk.
TEST_F(FsTransferTest, EmptyReplyFailsAndKeepsEarlierChunks) {
    ScriptFs({PhoneReply::Data(std::vector<uint8_t>(1024, 0x11)), PhoneReply::Data({})});
    std::vector<uint8_t> buffer(2048, 0xEE);
    EXPECT_EQ(File_Read(buffer.data(), 2048), -1);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1024], 0xEE);
}

TEST_F(FsTransferTest, AcknowledgementToReadFailsLikeAnEmptyReply) {
    // An earlier command left a long reply behind.
    libState.fsReplyLength = 100;
    ScriptFs({PhoneReply::Ack()});
    std::vector<uint8_t> buffer(100, 0xEE);
    EXPECT_EQ(File_Read(buffer.data(), 100), -1);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing left over is handed on as data";
}

TEST_F(FsTransferTest, LongReplyRunsOnWithinTheBufferButNeverPastIt) {
    // The 1100-byte answer to a 1024-byte chunk writes 76 bytes into 1024 to 1099, inside the
    // 2048-byte count, before chunk two overwrites them; byte 2048 stays 0xEE.
    ScriptFs({PhoneReply::Data(std::vector<uint8_t>(1100, 0x11)), PhoneReply::Data(std::vector<uint8_t>(1024, 0x22))});
    std::vector<uint8_t> buffer(2049, 0xEE);
    ASSERT_EQ(File_Read(buffer.data(), 2048), 0);
    EXPECT_EQ(buffer[1023], 0x11);
    EXPECT_EQ(buffer[1024], 0x22) << "the next chunk overwrites the run-on";
    EXPECT_EQ(buffer[2048], 0xEE);

    ScriptFs({PhoneReply::Data(std::vector<uint8_t>(1001, 0x33))});
    std::vector<uint8_t> small(1001, 0xEE);
    EXPECT_EQ(File_Read(small.data(), 1000), -1) << "a reply that would pass the end is refused";
    EXPECT_EQ(small[0], 0xEE);
    EXPECT_EQ(small[1000], 0xEE);
}

// Neither call sends a command.
TEST_F(FsTransferTest, ReadOfNothingFailsAndWriteOfNothingSucceeds) {
    uint8_t byte = 0;
    EXPECT_EQ(File_Read(&byte, 0), -1);
    EXPECT_EQ(File_Write(&byte, 0), 0);
    EXPECT_TRUE(phone().commands().empty());
}

// Each write payload is an 8-byte head, 2 then the data length as big-endian 32-bit values, then
// the data: 2500 = 1024 + 1024 + 452 gives 1032, 1032 and 460.
TEST_F(FsTransferTest, WriteOf2500BytesSendsThreeChunks) {
    ScriptFs({PhoneReply::Data({0, 0}), PhoneReply::Data({0, 0}), PhoneReply::Data({0, 0})});
    const std::vector<uint8_t> data = Pattern(2500);
    ASSERT_EQ(File_Write(data.data(), 2500), 0);
    const auto sent = FsPayloads();
    ASSERT_EQ(sent.size(), 3u);
    const size_t lengths[] = {1032, 1032, 460};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(sent[k].size(), lengths[k]);
        EXPECT_EQ(GetBig32(sent[k].data()), 2u);
        EXPECT_EQ(GetBig32(sent[k].data() + 4), lengths[k] - 8);
        EXPECT_TRUE(std::equal(sent[k].begin() + 8, sent[k].end(), data.begin() + 1024 * k));
    }
}

struct WriteReplyCase {
    const char* name;
    PhoneReply reply;
    int32_t expected;
    size_t chunksSent;
};

// Only a one-byte reply is judged: 06 passes, while 00 and 01 fail and stop after the first of the
// two chunks for 2000 bytes; two-byte replies and acknowledgements pass whatever they hold.
TEST_F(FsTransferTest, WriteJudgesOneByteRepliesOnly) {
    const WriteReplyCase cases[] = {
        {"one byte 06", PhoneReply::Data({0x06}), 0, 2},
        {"one byte 00", PhoneReply::Data({0x00}), -1, 1},
        {"one byte 01", PhoneReply::Data({0x01}), -1, 1},
        {"01 01", PhoneReply::Data({0x01, 0x01}), 0, 2},
        {"acknowledgement", PhoneReply::Ack(), 0, 2},
    };
    const std::vector<uint8_t> data = Pattern(2000);
    for (const WriteReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearCommands();
        libState.fsReplyLength = 1;  // left by an earlier command
        libState.fsReplyArea[0] = 0;
        ScriptFs({c.reply, c.reply});
        EXPECT_EQ(File_Write(data.data(), 2000), c.expected);
        EXPECT_EQ(FsPayloads().size(), c.chunksSent);
    }
}

// 512 name bytes plus an 8-byte head make 520; 513 bytes and an empty name are refused before
// sending.
TEST_F(FsTransferTest, CreateBoundsItsName) {
    ScriptFs({PhoneReply::Data({0, 0})});
    const std::string longest(512, 'n');
    ASSERT_EQ(File_Create(longest.c_str(), 0), 0);
    ASSERT_EQ(FsPayloads().size(), 1u);
    EXPECT_EQ(FsPayloads()[0].size(), 520u);
    // Reset by hand so the refusals below can come only from the names, not from the file just
    // opened.
    libState.openFileCount = 0;
    phone().clearCommands();
    const std::string tooLong(513, 'n');
    EXPECT_EQ(File_Create(tooLong.c_str(), 0), -1);
    EXPECT_EQ(File_Create("", 0), -1);
    EXPECT_TRUE(phone().commands().empty());
    EXPECT_EQ(libState.openFileCount, 0u);
}

// Closing with none open returns -1 without a command; a second File_Create is refused locally
// while the count is 1, and File_Close brings it back to 0.
TEST_F(FsTransferTest, OneFileCountedOpenAtATime) {
    EXPECT_EQ(File_Close(), -1) << "none open";
    EXPECT_TRUE(phone().commands().empty());
    ASSERT_EQ(File_Create("/a/one", 0), 0);
    phone().clearCommands();
    EXPECT_EQ(File_Create("/a/two", 0), -1);
    EXPECT_TRUE(phone().commands().empty());
    EXPECT_EQ(libState.openFileCount, 1u);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(libState.openFileCount, 0u);
}

}  // namespace
