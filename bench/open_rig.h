// A virtual phone in real time with its command interface already opened, as
// discovery would leave it: the benchmarks time the library's calls alone.
#pragma once

#include <string>

#include "core/library_state.h"
#include "phone/pc_phone_host.h"

struct OpenRig {
    OpenRig() : rig(vpc::PcOptions{.mode = vpc::ClockMode::Real, .recordCalls = false}) {
        LibraryState_ResetForTests();
        const std::string path = rig.host.commandInterfacePath();
        libState.deviceHandle =
            Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                                PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE, PLATFORM_OPEN_EXISTING, 0, 0);
    }
    ~OpenRig() { LibraryState_ResetForTests(); }
    PhoneRig rig;
};
