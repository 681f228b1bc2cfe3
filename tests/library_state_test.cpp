// The state block as loading leaves it, and the calls that read it.
#include <gtest/gtest.h>

#include <type_traits>

#include "core/library_state.h"
#include "link/transaction.h"
#include "support/link_fixture.h"

namespace {

// Worked through, sendPacket must be 10026 bytes, and seemWriteReply and listReplyArea 4083 bytes
// each.
TEST(LibraryStateTest, AreasHaveTheirSizes) {
    EXPECT_EQ(sizeof libState.ioRecords[0].output, 4101u);
    EXPECT_EQ(sizeof libState.fsCommandArea, 4096u);
    EXPECT_EQ(sizeof libState.fsReplyArea, 4096u);
    EXPECT_EQ(sizeof libState.sendPacket, 16u + 10008u + 2u);
    EXPECT_EQ(sizeof libState.pollArea, 12u);
    EXPECT_EQ(sizeof libState.readArea, 16384u);
    EXPECT_EQ(sizeof libState.stringArea, 4096u);
    EXPECT_EQ(sizeof libState.seemCommandArea, 10008u);
    EXPECT_EQ(sizeof libState.seemReplyArea, 10000u);
    EXPECT_EQ(sizeof libState.seemWriteReply, 4101u - 4u - 14u);
    EXPECT_EQ(sizeof libState.listReplyArea, 4101u - 4u - 14u);
    EXPECT_EQ(sizeof libState.comPortName, 256u);
    EXPECT_EQ(sizeof(uint32_t), sizeof(SharedWord<uint32_t>)) << "shared words stay 32-bit";
}

TEST(LibraryStateTest, LoadedBlockHoldsItsInitialValues) {
    // Constant-initialised: no code runs to set these up.
    static_assert(std::is_trivially_destructible_v<LibraryState>);
    // The reset restores the values loading leaves, so the checks below do not depend on earlier
    // tests.
    LibraryState_ResetForTests();
    EXPECT_EQ(libState.deviceHandle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(libState.watcherThread, WATCHER_NONE);
    EXPECT_EQ(libState.statusCallback, nullptr);
    EXPECT_EQ(libState.phoneRecord, nullptr);
    EXPECT_EQ(libState.linkStatus, 0);
    EXPECT_EQ(libState.sequenceCounter, 0);
    EXPECT_EQ(libState.openFileCount, 0u);
    for (auto& c : libState.comPortName) EXPECT_EQ(c, 0);
    // Library_LoadEntry returns 1 for both 0 and 1 as arguments.
    EXPECT_EQ(Library_LoadEntry(0), 1);
    EXPECT_EQ(Library_LoadEntry(1), 1);
}

class StatusTest : public LinkTest {};

TEST_F(StatusTest, GetStatusReadsTheLinkStatusAndNothingElse) {
    EXPECT_EQ(P2K_GetStatus(), 0);
    libState.linkStatus = 1;
    EXPECT_EQ(P2K_GetStatus(), 1);
    // The status comes from libState.linkStatus alone: setting it to 1 changes the result, and no
    // platform call is recorded.
    EXPECT_TRUE(pc().calls().empty());
}

TEST_F(StatusTest, RightAfterLoadingPhoneOperationsEndAtOnce) {
    // With no phone opened since loading, neither call reaches the platform.
    P2K_Suspend();
    P2K_Restart();
    EXPECT_TRUE(pc().calls().empty()) << "nothing reached the platform";
}

}  // namespace
