// How the mode command opens the modem's port: CREATE_NEW, and OPEN_EXISTING
// after a refusal because the port exists (ERROR_FILE_EXISTS, as Wine answers),
// but only for a serial device's name.
#include <gtest/gtest.h>

#include "support/watcher_fixture.h"

namespace {

using vpc::FaultPoint;
using vpc::HandleKind;

// Win32's access-denied code: a refusal for a reason other than the port existing.
constexpr uint32_t ERROR_ACCESS_DENIED_CODE = 5;

// Every test starts with the phone off, ports COM5 and COM12 on the PC and no calls recorded.
class SerialPortOpenTest : public WatcherTest {
protected:
    void SetUp() override {
        WatcherTest::SetUp();
        phone().setMode(PhoneMode::Off);
        for (const char* port : {"COM5", "COM12"}) pc().addSerialPort(port, nullptr);
        pc().clearCalls();
    }

    std::string Written(const std::string& port) {
        auto bytes = pc().bytesWrittenTo(port);
        return std::string(bytes.begin(), bytes.end());
    }

    // The fourth CreateFile argument, the creation disposition, of each open in order; text, code
    // and arg2 hold the name, access and sharing.
    std::vector<uint32_t> Dispositions() {
        std::vector<uint32_t> out;
        for (auto& c : pc().calls("CreateFile")) out.push_back(c.arg3);
        return out;
    }
};

TEST_F(SerialPortOpenTest, RefusedBecauseThePortExistsItIsOpenedAsExisting) {
    struct Case {
        const char* name;  // as SetCOMPort gives it
        const char* port;  // the port it designates
    };
    // Lowercase com5 and the device path \\.\COM12 both designate a port; the fault matches the
    // port once, so the first open (CREATE_NEW) is refused with file-exists and the second
    // (OPEN_EXISTING) succeeds.
    for (Case c : {Case{"COM5", "COM5"}, Case{"com5", "COM5"}, Case{"\\\\.\\COM12", "COM12"}}) {
        SCOPED_TRACE(c.name);
        pc().clearCalls();
        SetCOMPort(c.name);
        pc().injectFault(FaultPoint::CreateFile, {.times = 1, .match = c.port, .error = PLATFORM_ERROR_FILE_EXISTS});
        // Earlier cases write to COM5 too, so only what this case adds is compared.
        const std::string before = Written(c.port);

        EXPECT_EQ(Watch_SendModeCommand(), 0);

        EXPECT_EQ(Dispositions(), (std::vector<uint32_t>{PLATFORM_CREATE_NEW, PLATFORM_OPEN_EXISTING}));
        auto opens = pc().calls("CreateFile");
        ASSERT_EQ(opens.size(), 2u);
        // The second open passes the name exactly as SetCOMPort was given it.
        EXPECT_EQ(opens[1].text, c.name);
        EXPECT_EQ(opens[1].code, PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE);
        EXPECT_EQ(opens[1].arg2, 0u) << "still no sharing";
        EXPECT_EQ(Written(c.port), before + "at+mode=8\r\n") << "the command reaches the port";
        EXPECT_EQ(pc().openHandleCount(HandleKind::SerialPort), 0u);
    }
}

TEST_F(SerialPortOpenTest, NoSecondOpenForOtherNamesOrOtherErrors) {
    struct Case {
        const char* name;
        uint32_t error;
        const char* why;
    };
    // Neither a name that is not COM followed only by a number nor an error other than file-exists
    // earns a second open: the mode command fails with -1 and nothing is written.
    for (Case c : {Case{"notes.txt", PLATFORM_ERROR_FILE_EXISTS, "an ordinary file is never written over"},
                   Case{"COM5.txt", PLATFORM_ERROR_FILE_EXISTS, "COM and a number, nothing after"},
                   Case{"COM", PLATFORM_ERROR_FILE_EXISTS, "COM without a number"},
                   Case{"COM5", ERROR_ACCESS_DENIED_CODE, "a port held elsewhere stays refused"}}) {
        SCOPED_TRACE(c.why);
        pc().clearCalls();
        SetCOMPort(c.name);
        pc().injectFault(FaultPoint::CreateFile, {.times = 1, .match = c.name, .error = c.error});

        EXPECT_EQ(Watch_SendModeCommand(), -1);

        EXPECT_EQ(Dispositions(), (std::vector<uint32_t>{PLATFORM_CREATE_NEW}));
        EXPECT_EQ(pc().callCount("WriteFile"), 0u);
    }
}

// With no refusal, the single CREATE_NEW open suffices and the command is written once.
TEST_F(SerialPortOpenTest, PortOpenedAtOnceIsOpenedOnce) {
    SetCOMPort("COM5");
    EXPECT_EQ(Watch_SendModeCommand(), 0);
    EXPECT_EQ(Dispositions(), (std::vector<uint32_t>{PLATFORM_CREATE_NEW}));
    EXPECT_EQ(Written("COM5"), "at+mode=8\r\n");
}

}  // namespace
