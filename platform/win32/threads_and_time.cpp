// The tick count, Sleep, and the watcher's thread with its suspension.
#include "platform/keep_loaded.h"
#include "platform/win32/windows_calls.h"

uint32_t Platform_GetTickCount() { return GetTickCount(); }

void Platform_Sleep(uint32_t milliseconds) { Sleep(milliseconds); }

PlatformHandle Platform_CreateThread(PlatformThreadProc proc, void* parameter) {
    // The thread runs for the life of the process: the DLL must stay mapped.
    Platform_KeepLibraryLoaded();
    // PlatformThreadProc is a thread procedure of the system's own convention
    // (__stdcall on 32-bit, a 32-bit result, one pointer argument).
    DWORD threadId = 0;
    return FromNullableHandle(CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(proc),
                                           parameter, 0, &threadId));
}

void Platform_SuspendThread(PlatformHandle thread) { SuspendThread(ToSystemHandle(thread)); }

uint32_t Platform_ResumeThread(PlatformHandle thread) {
    // The previous suspend count, or (DWORD)-1 on failure: PLATFORM_RESUME_FAILED.
    return ResumeThread(ToSystemHandle(thread));
}

void Platform_CallApplication(PlatformStatusProc callback, int32_t status) { callback(status); }
