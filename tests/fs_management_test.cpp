// File_Delete, File_CreateDir, File_DeleteDir: name bounds and judgements.
#include <gtest/gtest.h>

#include <functional>

#include "support/fs_fixture.h"

namespace {

class FsManagementTest : public PhoneOpenTest {};

// One row: the call under test behind run, a name of nameLength 'a' bytes, and whether a command
// goes out; payloadLength is head plus name with no ending zero, so File_Delete's 600 gives 604 (a
// 4-byte head) and File_DeleteDir's 1 gives 9 (an 8-byte head), and each stops where the payload
// would pass 4096.
struct NameCase {
    const char* operation;
    std::function<int32_t(const char*)> run;
    size_t nameLength;
    bool sent;
    size_t payloadLength;  // when sent
};

// Names up to what the command area takes after the head are sent whole; a
// longer one is refused before anything is sent (File_Delete, File_DeleteDir),
// as File_CreateDir refuses one over 512 bytes.
TEST_F(FsManagementTest, NamesAreBoundedBeforeAnythingIsSent) {
    auto del = [](const char* n) { return File_Delete(n); };
    // File_CreateDir takes a second argument, passed as 0 in every row.
    auto mkdir = [](const char* n) { return File_CreateDir(n, 0); };
    auto rmdir = [](const char* n) { return File_DeleteDir(n); };
    const NameCase cases[] = {
        {"File_Delete", del, 0, false, 0},
        {"File_Delete", del, 600, true, 604},
        {"File_Delete", del, 4092, true, 4096},
        {"File_Delete", del, 4093, false, 0},
        {"File_CreateDir", mkdir, 0, false, 0},
        {"File_CreateDir", mkdir, 512, true, 520},
        {"File_CreateDir", mkdir, 513, false, 0},
        {"File_DeleteDir", rmdir, 0, false, 0},
        {"File_DeleteDir", rmdir, 1, true, 9},
        {"File_DeleteDir", rmdir, 600, true, 608},
        {"File_DeleteDir", rmdir, 4088, true, 4096},
        {"File_DeleteDir", rmdir, 4089, false, 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.nameLength));
        // Cleared for each case so that FsPayloads holds only this call's command.
        phone().clearCommands();
        // A single scripted reply answers the one command a passing case sends.
        ScriptFs({PhoneReply::Data({0, 0})});
        const std::string name(c.nameLength, 'a');
        const int32_t result = c.run(name.c_str());
        const auto sent = FsPayloads();
        if (!c.sent) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(sent.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].size(), c.payloadLength);
        // The name's last byte ends the payload, so no terminating zero is sent after it.
        EXPECT_EQ(sent[0].back(), 'a');
    }
}

// File_CreateDir returns 0 both for a reply status of 0x01 and for no reply at all.
TEST_F(FsManagementTest, CreateDirReportsNoFailureOfThePhone) {
    ScriptFs({PhoneReply::Data({0x01})});
    EXPECT_EQ(File_CreateDir("/a/d", 0), 0) << "a failure status";
    phone().faultNextReplies(ReplyFault{.never = true});
    const uint64_t start = pc().nowMs();
    EXPECT_EQ(File_CreateDir("/a/d", 0), 0) << "no reply at all";
    // The elapsed clock shows the call still waited at least 40000 ms before returning its 0.
    EXPECT_GE(pc().nowMs() - start, 40000u) << "the transaction waited out its budget";
}

}  // namespace
