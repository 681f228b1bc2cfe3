// P2K_Init and the watcher cycle.
#include <cstring>
#include <type_traits>

#include "core/library_state.h"
#include "link/handle_use.h"
#include "watcher/watcher.h"

namespace {

constexpr uint32_t KEY_NOTIFY_FILTER = PLATFORM_REG_NOTIFY_CHANGE_NAME | PLATFORM_REG_NOTIFY_CHANGE_LAST_SET;
constexpr PlatformHandle NO_EVENT = 0;

// Step 1 of every cycle: the handle of a phone found earlier is not used again.
// It is closed once no application request uses it any more.
void RetireDeviceHandle() {
    const PlatformHandle old = libState.deviceHandle;
    libState.deviceHandle = PLATFORM_NO_HANDLE;
    if (old != PLATFORM_NO_HANDLE) Link_RetireHandle(old);
}

// The card-mode pause: the phone has been sent to memory-card mode; the watcher
// leaves it there until the application resumes it. The flag is set before the
// suspension so that a resumer on another thread finds it set; a resumer that
// comes between the two waits for the suspension (Watch_Resume).
void PauseForCardMode() {
    libState.linkStatus = 0;
    libState.watcherPaused = 1;
    Platform_SuspendThread(libState.watcherThread);
}

// A record that discovery published but no connected phase will release: the
// application cleared linkStatus (Mode_SwitchToAT) between the publication and
// the test of step 8.
void ReleaseUnusedPhoneRecord() {
    PlatformInterfaceDetail* record = libState.phoneRecord;
    if (record == nullptr) return;
    libState.phoneRecord = nullptr;
    Platform_GlobalFree(record);
}

// Builds the phone's device-class key text in stringArea.
void BuildPhoneKeyText() {
    char* key = reinterpret_cast<char*>(libState.stringArea);
    const PlatformInterfaceDetail* record = libState.phoneRecord;
    const int32_t length = Platform_FormatText(key, PHONE_KEY_FORMAT, record->devicePath);
    // "\\?\" becomes "##?#".
    if (length > static_cast<int32_t>(PHONE_KEY_PATH_OFFSET + 3)) {
        key[PHONE_KEY_PATH_OFFSET] = '#';
        key[PHONE_KEY_PATH_OFFSET + 1] = '#';
        key[PHONE_KEY_PATH_OFFSET + 3] = '#';
    }
}

// Blocks until the phone's key changes (the phone's interface has gone). When
// the key cannot be opened there is nothing to wait on.
void WaitForPhoneToGo() {
    PlatformHandle key = PLATFORM_NO_HANDLE;
    if (Platform_RegOpenKey(PLATFORM_HKEY_LOCAL_MACHINE, reinterpret_cast<const char*>(libState.stringArea),
                            PLATFORM_KEY_READ, &key) != 0)
        return;
    Platform_RegNotifyChange(key, true, KEY_NOTIFY_FILTER, NO_EVENT, false);
    Platform_RegCloseKey(key);
}

void ConnectedPhase() {
    Watch_Notify(1);
    BuildPhoneKeyText();
    WaitForPhoneToGo();
    Watch_Notify(0);
    PlatformInterfaceDetail* record = libState.phoneRecord;
    libState.phoneRecord = nullptr;
    Platform_GlobalFree(record);
    libState.linkStatus = 0;
    Platform_Sleep(DISCONNECT_PAUSE_MS);
}

}  // namespace

static_assert(std::is_same_v<StatusCallback, PlatformStatusProc>, "the platform calls the callback as declared");

void Watch_Notify(int32_t status) {
    const StatusCallback callback = libState.statusCallback;
    if (callback != nullptr) Platform_CallApplication(callback, status);
}

void Watch_Resume() {
    const PlatformHandle thread = libState.watcherThread;
    const uint32_t start = Platform_GetTickCount();
    for (;;) {
        const uint32_t before = Platform_ResumeThread(thread);
        if (before == 1 || before == PLATFORM_RESUME_FAILED) break;
        // 0: the watcher has set watcherPaused but not yet stopped itself; a
        // resume now would lift nothing and it would stop for good. Let it get
        // there (it runs no blocking step in between). More than 1: it was
        // paused twice (by the application and by itself); lift both.
        if (before != 0) continue;
        // Still not stopped after the bound: its suspension had no effect and
        // it runs on, as a resumed watcher does. watcherPaused says so below.
        if (static_cast<uint32_t>(Platform_GetTickCount() - start) >= RESUME_WAIT_LIMIT_MS) break;
        Platform_Sleep(RESUME_RETRY_PAUSE_MS);
    }
    libState.watcherPaused = 0;
}

uint32_t PLATFORM_THREAD_CALL Watch_Main(void* /*parameter*/) {
    for (;;) {
        RetireDeviceHandle();
        Platform_Sleep(CYCLE_START_PAUSE_MS);
        Watch_SwitchDisks();
        const bool portFound = libState.comOverride == 1 || Watch_LookupComPort() == 0;
        bool pausedForCard = false;
        if (portFound) {
            Watch_SendModeCommand();
            Platform_Sleep(MODE_COMMAND_PAUSE_MS);
            if (libState.cardModeRequested == 1) {
                PauseForCardMode();
                pausedForCard = true;
            }
        }
        if (!pausedForCard) Watch_FindPhone();
        libState.cardModeRequested = 0;
        if (libState.linkStatus != 1) {
            ReleaseUnusedPhoneRecord();
            continue;
        }
        ConnectedPhase();
    }
}

extern "C" CORVANE_API int32_t CORVANE_CALL P2K_Init(StatusCallback callback) {
    libState.statusCallback = callback;
    if (libState.watcherThread == WATCHER_NONE) {
        const PlatformHandle thread = Platform_CreateThread(Watch_Main, nullptr);
        // A failed start leaves none; the next call tries again.
        if (thread != PLATFORM_NO_HANDLE) libState.watcherThread = thread;
    } else if (libState.watcherPaused == 1) {
        Watch_Resume();
    }
    return 0;
}
