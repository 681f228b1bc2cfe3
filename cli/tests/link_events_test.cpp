// The wait for the phone's return after a change of mode counts connects:
// it sees the phone come back even when another thread took the event (as
// corvane serve's follower of the events does for its page), and does not
// take an earlier connect for the return.
#include <gtest/gtest.h>

#include <thread>

#include "exit_status.h"
#include "session/link_events.h"

namespace {

StatusCallback told = nullptr;

int32_t CORVANE_CALL KeepCallback(StatusCallback callback) {
    told = callback;
    return 0;
}

// Long enough for a wait that should end at once, short enough for one that must time out.
constexpr double SHORT_WAIT_SECONDS = 0.05;
constexpr double LONG_WAIT_SECONDS = 20;

void TakeEveryEvent() {
    while (Session_NextEvent(std::chrono::milliseconds(0))) {
    }
}

TEST(LinkEvents, TheReturnIsSeenWhoeverTakesTheEvents) {
    CorvaneLibrary library;
    library.P2K_Init = KeepCallback;
    Session_Start(library);
    ASSERT_NE(told, nullptr);
    told(1);
    TakeEveryEvent();

    // The phone sent away (a disconnect), then back: another thread takes both events first.
    const uint64_t before = Session_ConnectsTold();
    told(0);
    std::thread([] {
        told(1);
        TakeEveryEvent();
    }).join();
    EXPECT_NO_THROW(Session_WaitForConnectAfter(before, LONG_WAIT_SECONDS));

    // A return that comes while the wait is under way, told on another thread.
    const uint64_t again = Session_ConnectsTold();
    told(0);
    std::thread later([] { told(1); });
    EXPECT_NO_THROW(Session_WaitForConnectAfter(again, LONG_WAIT_SECONDS));
    later.join();

    // No connect since the count was read: the wait ends without the phone.
    try {
        Session_WaitForConnectAfter(Session_ConnectsTold(), SHORT_WAIT_SECONDS);
        ADD_FAILURE() << "an earlier connect was taken for the phone's return";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.status, ExitStatus::NoPhone);
    }
    TakeEveryEvent();
}

}  // namespace
