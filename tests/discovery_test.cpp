// Watch_FindPhone: which interface becomes the phone, and what a pass that
// finds none leaves behind.
#include <gtest/gtest.h>

#include "support/watcher_fixture.h"

namespace {

using vpc::FaultPoint;
using vpc::HandleKind;

// Builds a distinct interface path for each number n, which appears twice in the path; tests use
// different n whenever they plug in more than one interface.
std::string InterfacePath(int n) {
    return "\\\\?\\usb#vid_22b8&pid_4902&mi_0" + std::to_string(n) + "#6&1&0&000" + std::to_string(n) +
           "#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";
}

class DiscoveryTest : public WatcherTest {
protected:
    void SetUp() override {
        WatcherTest::SetUp();
        // Start from a PC without the rig's phone; each test plugs in its own interfaces.
        phone().setMode(PhoneMode::Off);
        // Drops the calls made during set-up, so Opened and the call counts cover only the test's
        // own pass.
        pc().clearCalls();
    }

    // Plugs in an interface of the phone whose string is text, the string the matching rules read;
    // returns the path the PC registered.
    std::string Add(int n, const std::u16string& text) {
        return pc().addPhoneInterface(InterfacePath(n), text, &phone());
    }

    // CreateFile texts in call order, failed opens included; StepFailures filters by success
    // itself.
    std::vector<std::string> Opened() {
        std::vector<std::string> out;
        for (auto& c : pc().calls("CreateFile")) out.push_back(c.text);
        return out;
    }

    // Empty when no record was published, so comparing with "" checks that nothing was found.
    std::string PublishedPath() {
        PlatformInterfaceDetail* record = libState.phoneRecord;
        return record ? record->devicePath : "";
    }

    // After a pass: only the published phone's handle and record stay.
    void ExpectNothingLeftBut(size_t interfaces, size_t records) {
        // Besides the published phone, no interface set, event, record or bad free or buffer may
        // survive the pass.
        EXPECT_EQ(pc().openHandleCount(HandleKind::PhoneInterface), interfaces);
        EXPECT_EQ(pc().openHandleCount(HandleKind::InterfaceSet), 0u);
        EXPECT_EQ(pc().openHandleCount(HandleKind::Event), 0u);
        EXPECT_EQ(pc().liveRecordCount(), records);
        EXPECT_EQ(pc().badFrees(), 0u);
        EXPECT_EQ(pc().badBuffers(), 0u);
    }
};

// Finding nothing still writes linkStatus 0 and still destroys the interface set once.
TEST_F(DiscoveryTest, NoInterfaceLeavesEverythingButTheLinkStatus) {
    libState.linkStatus = 1;
    Watch_FindPhone();
    EXPECT_EQ(libState.linkStatus, 0);
    EXPECT_EQ(libState.deviceHandle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(libState.phoneRecord, nullptr);
    EXPECT_EQ(pc().callCount("DestroyInterfaceSet"), 1u);
    ExpectNothingLeftBut(0, 0);
}

// With the set query failing, the pass ends before writing anything: linkStatus keeps its 1 and no
// set is destroyed, since none was created.
TEST_F(DiscoveryTest, SetThatCannotBeCreatedWritesNothing) {
    Add(8, u"Motorola Test Command");
    pc().injectFault(FaultPoint::GetClassInterfaces);
    libState.linkStatus = 1;
    Watch_FindPhone();
    EXPECT_EQ(libState.linkStatus, 1) << "not touched";
    EXPECT_EQ(libState.deviceHandle, PLATFORM_NO_HANDLE);
    EXPECT_EQ(pc().callCount("DestroyInterfaceSet"), 0u);
}

// Checks the arguments of each platform call in one successful pass. The allocation is the path
// offset plus the path length plus one for the terminator, the size the PC reported.
TEST_F(DiscoveryTest, AskingForThePresentInterfacesOfThePhoneClass) {
    Add(8, u"Motorola Test Command");
    Watch_FindPhone();
    auto get = pc().calls("GetClassInterfaces").at(0);
    EXPECT_EQ(get.text, "{4e1e1e15-52d7-11d4-852d-00105aa6f80b}");
    EXPECT_EQ(get.code, 0x12u);
    auto alloc = pc().calls("GlobalAlloc").at(0);
    EXPECT_EQ(alloc.code, PLATFORM_GMEM_ZEROINIT);
    EXPECT_EQ(alloc.arg2, PLATFORM_DETAIL_PATH_OFFSET + InterfacePath(8).size() + 1) << "exactly the size reported";
    auto open = pc().calls("CreateFile").at(0);
    EXPECT_EQ(open.code, PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE);
    EXPECT_EQ(open.arg2, PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE);
    EXPECT_EQ(open.arg3, PLATFORM_OPEN_EXISTING);
    EXPECT_EQ(pc().calls("DeviceIoControl").at(0).data, Bytes({0x02, 0x01})) << "selector 0x0102";
}

// The cases show the full match text must open the string in exact letter case; any further text
// after it is allowed, and shorter or different strings fail.
TEST_F(DiscoveryTest, MatchingRules) {
    struct MatchCase {
        const char* name;
        std::u16string text;
        bool matches;
    };
    const std::vector<MatchCase> cases = {
        {"the match text", u"Motorola Test Command", true},
        {"followed by more text", u"Motorola Test Command Interface 2", true},
        {"its first 20 characters", u"Motorola Test Comman", false},
        {"another letter case", u"MOTOROLA TEST COMMAND", false},
        {"the first 14 characters, then others", u"Motorola Test Data", false},
        {"empty", u"", false},
    };
    // Every case reuses interface 8, so each must leave the PC and library as it found them.
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Add(8, c.text);
        Watch_FindPhone();
        EXPECT_EQ(libState.linkStatus, c.matches ? 1 : 0);
        EXPECT_EQ(libState.deviceHandle != PLATFORM_NO_HANDLE, c.matches);
        EXPECT_EQ(PublishedPath(), c.matches ? path : "");
        ExpectNothingLeftBut(c.matches ? 1 : 0, c.matches ? 1 : 0);
        // Put things back for the next case.
        if (c.matches) {
            Platform_CloseHandle(libState.deviceHandle);
            Platform_GlobalFree(libState.phoneRecord);
        }
        libState.deviceHandle = PLATFORM_NO_HANDLE;
        libState.phoneRecord = nullptr;
        libState.linkStatus = 0;
        pc().removeInterface(path);
    }
}

// Interface 6 has a string that does not match, so it is opened, rejected and closed before
// interface 8 is opened and kept.
TEST_F(DiscoveryTest, NearMissIsExaminedAndReleasedBeforeThePhone) {
    const std::string first = Add(6, u"Motorola Test Data");
    const std::string second = Add(8, u"Motorola Test Command");
    Watch_FindPhone();
    EXPECT_EQ(Opened(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(PublishedPath(), second);
    ExpectNothingLeftBut(1, 1);
}

// The pass stops at the first match, so interface 8 is never opened even though its string would
// also match.
TEST_F(DiscoveryTest, FirstOfTwoMatchingInterfacesWinsAndTheSecondIsNeverOpened) {
    const std::string first = Add(4, u"Motorola Test Command A");
    Add(8, u"Motorola Test Command B");
    Watch_FindPhone();
    EXPECT_EQ(PublishedPath(), first);
    EXPECT_EQ(Opened(), (std::vector<std::string>{first}));
}

// The stale text differs from the match text only in its last character, so the second interface's
// failed request must not be judged on the string area the first one left.
TEST_F(DiscoveryTest, FailedStringRequestNeverMatchesOnTextAnEarlierInterfaceLeft) {
    // The first interface leaves "Motorola Test Commanx" in the string area; the
    // second answers with a failure, a timeout, or a short string.
    struct StringFailure {
        const char* name;
        vpc::DriverAction action;
    };
    const std::vector<StringFailure> failures = {
        {"request fails", {.kind = vpc::DriverAction::Fail}},
        {"request times out", {.kind = vpc::DriverAction::NeverComplete}},
        {"driver returns no units", {.rawOutput = Bytes({0, 0, 0, 0})}},
        {"driver returns one unit", {.rawOutput = Bytes({1, 0, 0, 0, 'M', 0})}},
        {"count 21 but two units", {.rawOutput = Bytes({21, 0, 0, 0, 'M', 0, 'o', 0})}},
    };
    for (const StringFailure& f : failures) {
        SCOPED_TRACE(f.name);
        const std::string first = Add(6, u"Motorola Test Commanx");
        const std::string second = Add(8, u"Motorola Test Command");
        // Only the second interface's string request is scripted; the first answers normally.
        pc().setDriverScript(second, [&f](const vpc::DriverRequest&) { return f.action; });
        const uint64_t start = pc().nowMs();
        Watch_FindPhone();
        EXPECT_EQ(libState.linkStatus, 0);
        EXPECT_EQ(libState.deviceHandle, PLATFORM_NO_HANDLE);
        // Only the request that never completes costs time: the 5000 ms the pass waits before
        // giving up.
        EXPECT_EQ(pc().nowMs() - start, f.action.kind == vpc::DriverAction::NeverComplete ? 5000u : 0u);
        ExpectNothingLeftBut(0, 0);
        pc().removeInterface(first);
        pc().removeInterface(second);
    }
}

// Each row injects one fault on the first of two matching interfaces and records which interfaces
// were opened and whether the second was published.
TEST_F(DiscoveryTest, StepFailures) {
    struct StepFailure {
        const char* name;
        FaultPoint point;
        std::vector<std::string> opened;  // which of the two interfaces were opened
        bool found;                        // whether the second became the phone
    };
    const std::vector<StepFailure> failures = {
        // The size query failing with another error ends the pass at once.
        {"size query fails on the first", FaultPoint::InterfaceSizeQuery, {}, false},
        {"allocation fails on the first", FaultPoint::GlobalAlloc, {}, false},
        // Reading the record or opening the path skips just that interface.
        {"record cannot be read", FaultPoint::InterfaceDetailRead, {"second"}, true},
        {"open fails", FaultPoint::CreateFile, {"second"}, true},
    };
    for (const StepFailure& f : failures) {
        SCOPED_TRACE(f.name);
        const std::string first = Add(6, u"Motorola Test Command");
        const std::string second = Add(8, u"Motorola Test Command");
        pc().clearCalls();
        // The allocation fault matches any call and fires once, so it hits the first interface's
        // allocation; the other faults match the first interface's path.
        pc().injectFault(f.point, {.times = 1, .match = f.point == FaultPoint::GlobalAlloc ? "" : first});
        Watch_FindPhone();
        std::vector<std::string> opened;
        for (auto& c : pc().calls("CreateFile"))
            if (c.ok) opened.push_back(c.text == first ? "first" : "second");
        EXPECT_EQ(opened, f.opened);
        EXPECT_EQ(PublishedPath(), f.found ? second : "");
        EXPECT_EQ(pc().callCount("DestroyInterfaceSet"), 1u);
        ExpectNothingLeftBut(f.found ? 1 : 0, f.found ? 1 : 0);
        if (f.found) {
            Platform_CloseHandle(libState.deviceHandle);
            Platform_GlobalFree(libState.phoneRecord);
        }
        libState.deviceHandle = PLATFORM_NO_HANDLE;
        libState.phoneRecord = nullptr;
        pc().removeInterface(first);
        pc().removeInterface(second);
        // Clears any fault that did not fire, so it cannot carry over into the next case.
        pc().clearFaults();
    }
}

}  // namespace
