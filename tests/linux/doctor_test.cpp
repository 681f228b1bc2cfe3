// corvane doctor against emulated phones: what it finds in each mode, and
// the problems it names.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/doctor.h"
#include "support/linux_fixture.h"

namespace {

struct DoctorResult {
    int code;
    std::string text;
};

// open_memstream gathers what Doctor_Run prints. The buffer and size are final only after fclose,
// and the buffer is then the caller's to free.
DoctorResult RunDoctor() {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    const int code = Doctor_Run(out);
    std::fclose(out);
    DoctorResult result{code, std::string(buffer, size)};
    std::free(buffer);
    return result;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A child process named `name` that holds `node` open until it is killed.
pid_t HoldOpen(const char* name, const char* node) {
    // The pipe makes the parent wait until the child has tried to open the node; the child writes
    // y or n, then sleeps in pause until it is killed.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // PR_SET_NAME gives the child the process name the doctor reports, which the ModemManager
        // test relies on.
        prctl(PR_SET_NAME, name);
        const int fd = open(node, O_RDWR | O_NOCTTY);
        const char state = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &state, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char state = 'n';
    // A failed read, as when the child has died, counts as n, and -1 is returned.
    if (read(ready[0], &state, 1) != 1 || state != 'y') state = 'n';
    close(ready[0]);
    close(ready[1]);
    return state == 'y' ? child : -1;
}

void Stop(pid_t child) {
    // SIGKILL ends the paused child, and waitpid reaps it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Takes capabilities out of this process (each test has a process of its own).
void DropCapability(int capability, bool alsoPermitted) {
    // Version 3 capabilities span two data words. Only the first, holding capabilities 0 to 31, is
    // changed, which covers both capabilities these tests drop.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capget, &header, data);
    data[0].effective &= ~(1u << capability);
    // Once taken from the permitted set as well, the capability cannot be raised again in this
    // process.
    if (alsoPermitted) data[0].permitted &= ~(1u << capability);
    syscall(SYS_capset, &header, data);
}

// Only the effective set loses CAP_SYS_RAWIO.
void DropRawIo() { DropCapability(CAP_SYS_RAWIO, false); }

}  // namespace

class DoctorNoPhone : public ::testing::Test {
protected:
    EmulatedPhone bus;  // an emulated machine without the phone
};

TEST_F(DoctorNoPhone, SaysNoDeviceIsSeen) {
    const DoctorResult result = RunDoctor();
    // Exit code 1 marks a problem found and 0 a phone ready to use, as the cases below show.
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(Contains(result.text, "no Motorola phone")) << result.text;
}

TEST_F(LinuxBackendTest, DoctorFindsThePhoneReadyInCommandMode) {
    const DoctorResult result = RunDoctor();
    EXPECT_EQ(result.code, 0) << result.text;
    EXPECT_TRUE(Contains(result.text, "command mode (interface 0a")) << result.text;
    EXPECT_TRUE(Contains(result.text, "nothing stands between you and the phone")) << result.text;
}

struct DoctorInterfaceCase {
    const char* name;
    const char* driver;
    int code;
    const char* finding;
    // PrintTo makes test output show the case's name instead of its raw bytes.
    friend void PrintTo(const DoctorInterfaceCase& c, std::ostream* os) { *os << c.name; }
};

class DoctorCommandInterface : public LinuxBackendTest, public ::testing::WithParamInterface<DoctorInterfaceCase> {
protected:
    // Interface 10 is bound to the case's driver, and interface 8 to none.
    DoctorCommandInterface()
        : LinuxBackendTest({{8, "Motorola Accessory Interface", "", false},
                            {10, "Motorola Test Command", GetParam().driver, false}}) {}
};

TEST_P(DoctorCommandInterface, NamesWhatHoldsIt) {
    const DoctorResult result = RunDoctor();
    EXPECT_EQ(result.code, GetParam().code) << result.text;
    EXPECT_TRUE(Contains(result.text, GetParam().finding)) << result.text;
}

// usbfs on the command interface is reported as another program's claim, with code 1. A kernel
// driver such as usbtest is named, yet the code stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoctorCommandInterface,
    ::testing::Values(DoctorInterfaceCase{"AnotherProgram", "usbfs", 1, "another program has claimed the command interface"},
                      DoctorInterfaceCase{"KernelDriver", "usbtest", 0, "kernel driver usbtest is bound"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxBackendTest, DoctorNamesAPhoneNodeTheUserMayNotOpen) {
    // Read-only for its owner, and no override of file permissions (root's
    // access() checks use the permitted set).
    ASSERT_EQ(chmod(bus.nodeFile(EmulatedPhone::kUsbNode).c_str(), 0400), 0);
    DropCapability(CAP_DAC_OVERRIDE, true);

    const DoctorResult result = RunDoctor();

    EXPECT_EQ(result.code, 1);
    // The message carries the emulated USB node's path.
    EXPECT_TRUE(Contains(result.text, "permission denied on /dev/bus/usb/001/002")) << result.text;
    EXPECT_TRUE(Contains(result.text, "udev rules")) << result.text;
}

TEST_F(LinuxBackendTest, DoctorNamesModemManagerHoldingTheModemPort) {
    bus.phone.setMode(PhoneMode::Modem);
    // With the modem port free, the report names the port but no holder.
    const DoctorResult free = RunDoctor();
    EXPECT_TRUE(Contains(free.text, "modem mode (/dev/ttyACM0)")) << free.text;
    EXPECT_FALSE(Contains(free.text, "ModemManager holds")) << free.text;

    const pid_t modemManager = HoldOpen("ModemManager", EmulatedPhone::kModemNode);
    ASSERT_GT(modemManager, 0);
    const DoctorResult held = RunDoctor();
    // The holder is killed right after the run and before any check, so a failing expectation
    // leaves no child behind.
    Stop(modemManager);

    EXPECT_EQ(held.code, 1);
    EXPECT_TRUE(Contains(held.text, "ModemManager holds /dev/ttyACM0")) << held.text;
}

TEST_F(LinuxBackendTest, DoctorExplainsAPhoneKeptInMassStorageMode) {
    bus.phone.setMode(PhoneMode::MemoryCard);
    // Without CAP_SYS_RAWIO in effect, the report names that capability and the udisksctl command
    // for the block device /dev/sdb.
    DropRawIo();

    const DoctorResult result = RunDoctor();

    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(Contains(result.text, "memory-card (mass-storage) mode (/dev/sdb)")) << result.text;
    EXPECT_TRUE(Contains(result.text, "CAP_SYS_RAWIO")) << result.text;
    EXPECT_TRUE(Contains(result.text, "udisksctl power-off -b /dev/sdb")) << result.text;
}
