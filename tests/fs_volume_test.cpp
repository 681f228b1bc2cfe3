// File_VolInfo and File_GetFreeSpace: the requests they build, the name's
// copy and narrowing, and the judgement of the free-space number.
#include <gtest/gtest.h>

#include "support/fs_fixture.h"

namespace {

class FsVolumeTest : public PhoneOpenTest {
protected:
    // File_VolInfo sends the volume request before the free-space request, and File_GetFreeSpace
    // sends only the free-space one, so in every test here the last file-system payload is the
    // free-space request.
    std::vector<uint8_t> FreeSpaceRequest() { return FsPayloads().back(); }
};

struct NumberCase {
    const char* name;
    PhoneReply reply;
    int32_t expected;
};

// The number must be there whole and not 0; replies too short to hold it,
// an acknowledgement among them, fail rather than read what earlier replies
// left in the reply area.
TEST_F(FsVolumeTest, FreeSpaceNumberIsJudged) {
    // The four bytes are read most significant first: 00 00 10 00 gives 4096 and 80 00 00 00 gives
    // INT32_MIN. FF FF FF FF comes out as -1, the same as a failure. In the five-byte reply only
    // the first four bytes count, giving 7.
    const NumberCase cases[] = {
        {"4096", PhoneReply::Data({0x00, 0x00, 0x10, 0x00}), 4096},
        {"0", PhoneReply::Data({0x00, 0x00, 0x00, 0x00}), -1},
        {"2^31", PhoneReply::Data({0x80, 0x00, 0x00, 0x00}), INT32_MIN},
        {"all ones", PhoneReply::Data({0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {"one byte", PhoneReply::Data({0x05}), -1},
        {"two bytes", PhoneReply::Data({0x00, 0x05}), -1},
        {"three bytes", PhoneReply::Data({0x00, 0x05, 0x00}), -1},
        {"five bytes", PhoneReply::Data({0x00, 0x00, 0x00, 0x07, 0x01}), 7},
        {"acknowledgement", PhoneReply::Ack(), -1},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Left by an earlier reply: a good-looking number.
        libState.fsReplyLength = 4;
        // With a length of 4 and 9 in the last byte, a call that read this stale area would return
        // 9, so every short case that gets -1 shows it was not read.
        libState.fsReplyArea[3] = 9;
        ScriptFs({c.reply});
        EXPECT_EQ(File_GetFreeSpace("/a/"), c.expected);
        // File_VolInfo takes the volume name /a/ from the first reply, as big-endian 16-bit units,
        // and reads the case's reply as the free-space number.
        ScriptFs({PhoneReply::Data(Bytes({0, '/', 0, 'a', 0, '/', 0, 0})), c.reply});
        // Five hundred and twelve bytes is the room File_VolInfo writes into, as the volume-name
        // test checks.
        char buffer[512];
        EXPECT_EQ(File_VolInfo(buffer), c.expected);
    }
}

struct VolumeTextCase {
    const char* name;
    std::vector<char> volume;  // exactly these bytes, in a block of their own
    std::vector<uint8_t> sentName;
};

TEST_F(FsVolumeTest, GetFreeSpaceSendsExactlyThreeCharacters) {
    // Each name goes out as exactly three 16-bit units with high byte 0: /abc is cut to /ab, a
    // shorter name is padded with zero units, and the empty name sends six zero bytes.
    const VolumeTextCase cases[] = {
        {"longer text cut", {'/', 'a', 'b', 'c', 0}, Bytes({0, '/', 0, 'a', 0, 'b'})},
        {"two characters", {'/', 'a', 0}, Bytes({0, '/', 0, 'a', 0, 0})},
        {"empty", {0}, Bytes({0, 0, 0, 0, 0, 0})},
        {"caller byte after the three is 6", {'/', 'a', '/', 6, 0}, Bytes({0, '/', 0, 'a', 0, '/'})},
    };
    for (const VolumeTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearCommands();
        ScriptFs({PhoneReply::Data({0, 0, 1, 0})});
        // The heap block is sized to the case's bytes, so the name ends exactly where its
        // allocation ends.
        auto volume = std::make_unique<char[]>(c.volume.size());
        std::copy(c.volume.begin(), c.volume.end(), volume.get());
        // The scripted reply 00 00 01 00 reads as 256.
        EXPECT_EQ(File_GetFreeSpace(volume.get()), 256) << "no test on the caller's byte after the three";
        // The expected request is the six header bytes, the three name units and two zero bytes,
        // 14 bytes in all.
        EXPECT_EQ(FreeSpaceRequest(), Concat({Bytes({0, 0, 0, 0x0B, 0, 7}), c.sentName, Bytes({0, 0})}));
    }
}

struct VolInfoCase {
    const char* name;
    std::vector<uint8_t> volumeReply;
    std::vector<uint8_t> requestName;       // the units copied into the free-space request
    std::vector<uint8_t> bufferStart;       // the buffer's first bytes on success
};

TEST_F(FsVolumeTest, VolumeNameIsCopiedAndNarrowed) {
    std::vector<uint8_t> longName;
    // The long name is 130 units cycling A to Z, then the ending 00 00 unit; narrowed, it becomes
    // the 130 letters followed by a single 0 byte.
    for (int i = 0; i < 130; ++i) longName.insert(longName.end(), {0, static_cast<uint8_t>('A' + i % 26)});
    longName.insert(longName.end(), {0, 0});
    std::vector<uint8_t> narrowedLong;
    for (int i = 0; i < 130; ++i) narrowedLong.push_back(static_cast<uint8_t>('A' + i % 26));
    narrowedLong.push_back(0);
    // The request carries the name's units up to the ending 00 00 unit, at most 256 bytes (128
    // units), and only the first listed name. The buffer holds the raw reply narrowed in place
    // from its start, each unit becoming its low byte. So 01 00 narrows to 0 and ends the text
    // early, while raw bytes after the narrowed text stay, as 'a', 0, 0 do in the first case.
    const VolInfoCase cases[] = {
        {"two characters", Bytes({0, '/', 0, 'a', 0, 0}), Bytes({0, '/', 0, 'a'}), Bytes({'/', 'a', 0, 'a', 0, 0})},
        {"empty name", Bytes({0, 0, 0, '/'}), {}, Bytes({0})},
        {"130 units: 128 sent", longName, std::vector<uint8_t>(longName.begin(), longName.begin() + 256), narrowedLong},
        {"unit 01 00 is copied but ends the name", Bytes({0, '/', 1, 0, 0, 'x', 0, 0}), Bytes({0, '/', 1, 0, 0, 'x'}),
         Bytes({'/', 0})},
        {"6 after the ending unit: no test on it", Bytes({0, '/', 0, 'a', 0, 0, 6, 0}), Bytes({0, '/', 0, 'a'}),
         Bytes({'/', 'a', 0, 'a', 0, 0, 6})},
        {"the phone's two volumes", Bytes({0, '/', 0, 'a', 0, '/', 0, 0, 0, '/', 0, 'c', 0, '/', 0, 0}),
         Bytes({0, '/', 0, 'a', 0, '/'}), Bytes({'/', 'a', '/', 0})},
    };
    for (const VolInfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearCommands();
        ScriptFs({PhoneReply::Data(c.volumeReply), PhoneReply::Data({0, 0, 0, 42})});
        char buffer[512];
        // The 0x5A filling shows which bytes were never written.
        std::memset(buffer, 0x5A, sizeof buffer);
        ASSERT_EQ(File_VolInfo(buffer), 42);
        std::vector<uint8_t> request = Concat({Bytes({0, 0, 0, 0x0B, 0, 0}), c.requestName});
        // This free-space request is padded with zeros to 512 bytes, unlike the 14-byte one
        // File_GetFreeSpace sends.
        request.resize(512, 0);
        EXPECT_EQ(FreeSpaceRequest(), request);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.bufferStart.size()), c.bufferStart);
        EXPECT_EQ(buffer[511], 0) << "cleared before the reply";
    }
}

// A reply beginning with 6, a one-byte reply and a 513-byte reply fail before the free-space
// request goes out. A 512-byte reply with no ending unit still leads to that second request before
// -1 is returned.
TEST_F(FsVolumeTest, VolumeRepliesThatCannotServeFail) {
    struct Case {
        const char* name;
        PhoneReply reply;
        size_t requests;
    } cases[] = {
        {"begins with 6", PhoneReply::Data(Bytes({6, '/', 0, 0})), 1},
        {"one byte", PhoneReply::Data({0}), 1},
        {"longer than the buffer", PhoneReply::Data(std::vector<uint8_t>(513, 0)), 1},
        {"no unit ends the name", PhoneReply::Data(std::vector<uint8_t>(512, 'x')), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearCommands();
        ScriptFs({c.reply, PhoneReply::Data({0, 0, 0, 42})});
        // The buffer is one byte more than the 512 File_VolInfo may use, so any write past them
        // shows at index 512.
        std::vector<char> buffer(513, 0x5A);
        EXPECT_EQ(File_VolInfo(buffer.data()), -1);
        EXPECT_EQ(buffer[512], 0x5A) << "nothing past the 512 bytes";
        EXPECT_EQ(FsPayloads().size(), c.requests);
    }
}

// No replies are scripted, so the virtual phone answers with its own volumes: /a/ with 16 MiB free
// and /c/ with 256 MiB free, the latter found from /c as well.
TEST_F(FsVolumeTest, VirtualPhoneNamesItsVolumes) {
    char buffer[512];
    EXPECT_EQ(File_VolInfo(buffer), 16 * 1024 * 1024);
    EXPECT_STREQ(buffer, "/a/");
    EXPECT_EQ(File_GetFreeSpace("/c/"), 256 * 1024 * 1024);
    EXPECT_EQ(File_GetFreeSpace("/c"), 256 * 1024 * 1024) << "the name without its last slash";
}

}  // namespace
