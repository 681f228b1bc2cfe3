// A phone plugged into a virtual PC, and the library's state fresh from load.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "phone/pc_phone_host.h"
#include "platform/platform.h"
#include "tests/support/protocol_violations.h"

// Whatever a test did, the library's platform calls and the requests that
// reached the phone (when the phone is the strict virtual one) kept to the
// protocol. Stops the PC's threads first, so nothing is added while judging.
inline void ExpectKeptToTheProtocol(vpc::VirtualPc& pc, VirtualPhone* phone) {
    pc.stopThreads();
    ExpectNoViolations(pc.violations(), "platform calls off the protocol");
    if (phone != nullptr) ExpectNoViolations(phone->violations(), "requests off the protocol reached the phone");
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryState_ResetForTests();
        rig = std::make_unique<PhoneRig>();
    }

    // Every test is a conformance test too.
    void TearDown() override {
        if (rig) ExpectKeptToTheProtocol(rig->pc, &rig->phone);
        rig.reset();
        LibraryState_ResetForTests();
    }

    // Takes the violations the test provoked on purpose, so that teardown
    // judges only the rest.
    std::vector<std::string> TakeViolations() {
        std::vector<std::string> out = pc().violations();
        for (auto& v : phone().violations()) out.push_back(v);
        pc().clearViolations();
        phone().clearViolations();
        return out;
    }

    vpc::VirtualPc& pc() { return rig->pc; }
    VirtualPhone& phone() { return rig->phone; }

    // Opens the phone's command interface as discovery would and publishes it.
    PlatformHandle OpenPhone() {
        const std::string path = rig->host.commandInterfacePath();
        const PlatformHandle h = Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                                     PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
                                                     PLATFORM_OPEN_EXISTING, 0, 0);
        EXPECT_NE(h, PLATFORM_NO_HANDLE);
        libState.deviceHandle = h;
        pc().clearCalls();
        return h;
    }

    // The control requests that reached the driver (poll, read and send), in order.
    std::vector<vpc::CallRecord> DriverRequests() { return pc().calls("DeviceIoControl"); }

    std::unique_ptr<PhoneRig> rig;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}
