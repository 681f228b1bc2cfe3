// P2K_Suspend, P2K_Restart, Mode_SwitchToFlash: one fixed command each, built in
// the file system areas, whose outcome nobody looks at.
#include "link/control_commands.h"

#include "core/library_state.h"
#include "link/transaction.h"

namespace {

constexpr uint8_t SUSPEND_ARGUMENT = 0x00;

void SendControlCommand(PlatformHandle handle, uint32_t command, uint32_t payloadLength) {
    P2K_Transact(handle, command, libState.fsCommandArea, payloadLength, libState.fsReplyArea,
                 &libState.fsReplyLength);
}

}  // namespace

extern "C" CORVANE_API void CORVANE_CALL P2K_Suspend(void) {
    const PlatformHandle handle = libState.deviceHandle;
    if (handle == PLATFORM_NO_HANDLE) return;
    libState.fsCommandArea[0] = SUSPEND_ARGUMENT;
    SendControlCommand(handle, CMD_SUSPEND, 1);
}

extern "C" CORVANE_API void CORVANE_CALL P2K_Restart(void) {
    const PlatformHandle handle = libState.deviceHandle;
    if (handle == PLATFORM_NO_HANDLE) return;
    SendControlCommand(handle, CMD_RESTART, 0);
}

// Sent whether or not a phone is open: with none, the send fails at the driver.
extern "C" CORVANE_API void CORVANE_CALL Mode_SwitchToFlash(void) {
    SendControlCommand(libState.deviceHandle, CMD_FLASH_MODE, 0);
}
