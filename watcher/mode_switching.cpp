// Mode_SwitchToAT, Mode_SwitchToTF, Mode_SwitchToP2K: the application's thread
// takes the phone out of command mode (pausing the watcher so that it does not
// switch the phone straight back) and hands it back.
#include "core/library_state.h"
#include "link/handle_use.h"
#include "link/usb_requests.h"
#include "watcher/watcher.h"

namespace {

// Vendor request to the device: request 1, value 0, index 1, no data stage.
const uint8_t atModeRequest[9] = {0x40, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr uint32_t AT_MODE_REQUEST_LENGTH = 9;

}  // namespace

extern "C" CORVANE_API void CORVANE_CALL Mode_SwitchToAT(void) {
    const PlatformHandle handle = libState.deviceHandle;
    if (handle != PLATFORM_NO_HANDLE && libState.watcherPaused == 0 && libState.watcherThread != WATCHER_NONE) {
        // Paused before the request goes out: the phone leaving command mode
        // must not set the watcher going.
        Platform_SuspendThread(libState.watcherThread);
        libState.watcherPaused = 1;
        libState.sendLength = AT_MODE_REQUEST_LENGTH;
        if (Link_BeginUse(handle)) {
            Usb_ControlOut(handle, atModeRequest, &libState.sendLength);
            Link_EndUse();
        }
    }
    libState.linkStatus = 0;
    Watch_Notify(0);
}

extern "C" CORVANE_API void CORVANE_CALL Mode_SwitchToP2K(StatusCallback callback) {
    if (libState.watcherThread == WATCHER_NONE) {
        libState.statusCallback = callback;
        P2K_Init(callback);
    } else if (libState.watcherPaused == 1) {
        Watch_Resume();
    }
}

extern "C" CORVANE_API void CORVANE_CALL Mode_SwitchToTF(void) {
    Mode_SwitchToAT();
    libState.cardModeRequested = 1;
    Mode_SwitchToP2K(nullptr);
}
