// The file system envelope: the no-phone guard, the payload of every
// sub-command, the presets and the common failure test.
#include <gtest/gtest.h>

#include <functional>

#include "fs/fs_envelope.h"
#include "support/fs_fixture.h"

namespace {

using Operation = std::function<int32_t()>;

class FsEnvelopeTest : public PhoneOpenTest {};

struct NamedOperation {
    const char* name;
    Operation run;
};

// Buffers shared by the lambdas below, sized to the counts they pass: four list records, 512
// volume characters and 16 data bytes.
FileListRecord listRecords[4];
char volumeBuffer[512];
uint8_t dataBuffer[16];

// One entry per public file operation, each with arguments that would be valid if a phone were
// open.
const NamedOperation kEveryOperation[] = {
    {"File_Create", [] { return File_Create("/a/f", 0); }},
    {"File_Close", [] { return File_Close(); }},
    {"File_Read", [] { return File_Read(dataBuffer, 4); }},
    {"File_Write", [] { return File_Write(dataBuffer, 4); }},
    {"File_SetPointer", [] { return File_SetPointer(0, 0); }},
    {"File_Delete", [] { return File_Delete("/a/f"); }},
    {"File_CreateDir", [] { return File_CreateDir("/a/d", 0); }},
    {"File_DeleteDir", [] { return File_DeleteDir("/a/d"); }},
    {"File_Count", [] { return File_Count(); }},
    {"File_CountEx", [] { return File_CountEx("/a/*"); }},
    {"File_List", [] { return File_List(listRecords, 4); }},
    {"File_VolInfo", [] { return File_VolInfo(volumeBuffer); }},
    {"File_GetFreeSpace", [] { return File_GetFreeSpace("/a/"); }},
    {"Seem_Read", [] { return Seem_Read(1, 1, 0, 4, dataBuffer); }},
    {"Seem_Write", [] { return Seem_Write(1, 1, 0, 4, dataBuffer); }},
};

TEST_F(FsEnvelopeTest, WithNoPhoneEveryOperationFailsAndSendsNothing) {
    // Drops the phone the fixture opened, so every operation meets the no-phone guard.
    ClosePhone();
    libState.openFileCount = 1;  // so that File_Close would otherwise send
    // Fills the volume buffer with a marker so the check at the end can see File_VolInfo left it
    // untouched.
    std::memset(volumeBuffer, 0x5A, sizeof volumeBuffer);
    for (const NamedOperation& op : kEveryOperation) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.run(), -1);
        EXPECT_EQ(DriverRequestCount(), 0u);
    }
    EXPECT_EQ(volumeBuffer[0], 0x5A) << "File_VolInfo leaves the buffer untouched";
    EXPECT_TRUE(phone().commands().empty());
}

struct PayloadCase {
    const char* name;
    Operation run;
    std::vector<uint8_t> payload;  // of the first file system command sent
};

// Each case compares only the first file-system payload the phone received, so later commands an
// operation may send do not matter.
TEST_F(FsEnvelopeTest, EverySubCommandCarriesItsPayload) {
    const PayloadCase cases[] = {
        {"FS_CREATE", [] { return File_Create("abc", 0x01020304); },
         Bytes({0, 0, 0, 0x00, 1, 2, 3, 4, 'a', 'b', 'c'})},
        {"FS_READ", [] { return File_Read(dataBuffer, 1); }, Bytes({0, 0, 0, 0x01, 0, 0, 0, 1})},
        {"FS_WRITE", [] { return File_Write("xy", 2); }, Bytes({0, 0, 0, 0x02, 0, 0, 0, 2, 'x', 'y'})},
        {"FS_SEEK", [] { return File_SetPointer(300, 258); }, Bytes({0, 0, 0, 0x03, 0, 0, 0x01, 0x2C, 0x02})},
        {"FS_CLOSE",
         [] {
             // Close sends only when a file is counted as open, so this case sets the count first.
             libState.openFileCount = 1;
             return File_Close();
         },
         Bytes({0, 0, 0, 0x04})},
        {"FS_DELETE", [] { return File_Delete("a"); }, Bytes({0, 0, 0, 0x05, 'a'})},
        {"FS_SEARCH", [] { return File_Count(); }, Bytes({0, 0, 0, 0x07})},
        {"FS_SEARCH with a pattern", [] { return File_CountEx("x*y"); },
         Bytes({0, 0, 0, 0x07, 0, 'x', 0xFF, 0xFE, 0, '*', 0, 'y', 0, 0})},
        {"FS_SEARCH_RESULTS", [] { return File_List(listRecords, 1); }, Bytes({0, 0, 0, 0x08, 0x03})},
        {"FS_VOLUMES", [] { return File_VolInfo(volumeBuffer); }, Bytes({0, 0, 0, 0x0A})},
        {"FS_FREE_SPACE", [] { return File_GetFreeSpace("/a/"); },
         Bytes({0, 0, 0, 0x0B, 0, 7, 0, '/', 0, 'a', 0, '/', 0, 0})},
        {"FS_MKDIR", [] { return File_CreateDir("d", 0x10); }, Bytes({0, 0, 0, 0x0E, 0, 0, 0, 0x10, 'd'})},
        {"FS_RMDIR", [] { return File_DeleteDir("a"); }, Bytes({0, 0, 0, 0x0F, 0, 0, 0, 0, 'a'})},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the commands of the previous case, so FsPayloads starts with this one's.
        phone().clearCommands();
        c.run();
        const auto sent = FsPayloads();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], c.payload);
    }
}

// The operations judged by the common failure test, File_Create among them
// (it is judged like its neighbours).
struct JudgedOperation {
    const char* name;
    Operation run;
};

// The operations whose result depends only on the common failure test, listed so each is run
// against every reply case.
const JudgedOperation kCommonlyJudged[] = {
    {"File_Create", [] { return File_Create("/a/f", 0); }},
    {"File_Close",
     [] {
         libState.openFileCount = 1;
         return File_Close();
     }},
    {"File_SetPointer", [] { return File_SetPointer(5, 0); }},
    {"File_Delete", [] { return File_Delete("/a/f"); }},
    {"File_DeleteDir", [] { return File_DeleteDir("/a/d"); }},
};

// Each row in the table gives a reply; the fault, when present, spoils that reply's sequence
// number or class before it reaches the library.
struct ReplyCase {
    const char* name;
    std::optional<PhoneReply> reply;   // none: the fault below spoils the phone's own reply
    std::optional<ReplyFault> fault;
    int32_t expected;
};

// Acknowledgements, empty data, and the two-byte replies 00 01 and 02 01 pass; one-byte and
// three-byte replies, replies to another command, class 9 and failure replies all give -1.
TEST_F(FsEnvelopeTest, CommonFailureTestJudgesEveryReply) {
    const ReplyCase cases[] = {
        {"class 6, no data", PhoneReply::Ack(), {}, 0},
        {"class 8, no data bytes", PhoneReply::Data({}), {}, 0},
        {"one byte 00", PhoneReply::Data({0x00}), {}, -1},
        {"one byte 06", PhoneReply::Data({0x06}), {}, -1},
        {"01 00 00", PhoneReply::Data({0x01, 0x00, 0x00}), {}, -1},
        {"00 01", PhoneReply::Data({0x00, 0x01}), {}, 0},
        {"02 01", PhoneReply::Data({0x02, 0x01}), {}, 0},
        {"answer to another command (result 1)", PhoneReply::Data({0, 0}), ReplyFault{.sequence = 0x0ABC}, -1},
        {"class 9 (result -1)", PhoneReply::Data({0, 0}), ReplyFault{.replyClass = 9}, -1},
        {"class 7", PhoneReply::Failure(), {}, -1},
    };
    for (const JudgedOperation& op : kCommonlyJudged) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(std::string(op.name) + ": " + c.name);
            // Each run starts with no open file; the File_Close entry sets its own count.
            libState.openFileCount = 0;
            // What earlier replies left would fail the test: the presets clear it.
            libState.fsReplyLength = 1;
            libState.fsReplyArea[0] = 1;
            ScriptFs({*c.reply});
            // The fault spoils the phone's next reply, the scripted one, so the library judges the
            // changed reply.
            if (c.fault) phone().faultNextReplies(*c.fault);
            EXPECT_EQ(op.run(), c.expected);
        }
    }
}

// The one-byte reply fails the create and leaves the count at 0; only the acknowledged create
// raises it to 1.
TEST_F(FsEnvelopeTest, FileCreateCountsTheFileOnlyWhenThePhoneOpenedIt) {
    ScriptFs({PhoneReply::Data({0x01})});
    EXPECT_EQ(File_Create("/a/f", 0), -1);
    EXPECT_EQ(libState.openFileCount, 0u);
    ScriptFs({PhoneReply::Ack()});
    EXPECT_EQ(File_Create("/a/f", 0), 0);
    EXPECT_EQ(libState.openFileCount, 1u);
}

// The reply 01 00 makes the close fail and keeps the file counted; 00 00 succeeds and brings the
// count back to 0.
TEST_F(FsEnvelopeTest, FailedCloseKeepsTheFileCounted) {
    libState.openFileCount = 1;
    ScriptFs({PhoneReply::Data({0x01, 0x00})});
    EXPECT_EQ(File_Close(), -1);
    EXPECT_EQ(libState.openFileCount, 1u);
    ScriptFs({PhoneReply::Data({0x00, 0x00})});
    EXPECT_EQ(File_Close(), 0);
    EXPECT_EQ(libState.openFileCount, 0u);
}

}  // namespace
