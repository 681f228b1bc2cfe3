// Events, overlapped device I/O control, files, disks and serial ports: each
// call goes to Windows as the library makes it.
#include "platform/win32/windows_calls.h"

PlatformHandle Platform_CreateEvent() {
    // Unnamed, manual reset, initially not signalled, no security attributes.
    return FromNullableHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

bool Platform_ResetEvent(PlatformHandle event) { return ResetEvent(ToSystemHandle(event)) != FALSE; }

PlatformWaitResult Platform_WaitForEvent(PlatformHandle event, uint32_t timeoutMs) {
    switch (WaitForSingleObject(ToSystemHandle(event), timeoutMs)) {
        case WAIT_OBJECT_0:
            return PLATFORM_WAIT_SIGNALLED;
        case WAIT_TIMEOUT:
            return PLATFORM_WAIT_TIMEOUT;
        default:
            return PLATFORM_WAIT_FAILED;
    }
}

bool Platform_CloseHandle(PlatformHandle handle) { return CloseHandle(ToSystemHandle(handle)) != FALSE; }

// PlatformOverlapped is the system's OVERLAPPED (record_layouts.cpp), so the
// record goes to the driver as it is and the completion lands in it.
bool Platform_DeviceIoControl(PlatformHandle device, uint32_t controlCode, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputSize,
                              uint32_t* bytesReturned, PlatformOverlapped* overlapped) {
    return DeviceIoControl(ToSystemHandle(device), controlCode, const_cast<void*>(input), inputLength,
                           output, outputSize, AsDword(bytesReturned),
                           reinterpret_cast<OVERLAPPED*>(overlapped)) != FALSE;
}

bool Platform_GetOverlappedResult(PlatformHandle device, PlatformOverlapped* overlapped,
                                  uint32_t* bytesTransferred) {
    // FALSE: report the state now, do not wait for the completion.
    return GetOverlappedResult(ToSystemHandle(device), reinterpret_cast<OVERLAPPED*>(overlapped),
                               AsDword(bytesTransferred), FALSE) != FALSE;
}

bool Platform_CancelIo(PlatformHandle device) { return CancelIo(ToSystemHandle(device)) != FALSE; }

PlatformHandle Platform_CreateFile(const char* path, uint32_t access, uint32_t shareMode,
                                   uint32_t disposition, uint32_t flagsAndAttributes,
                                   PlatformHandle templateFile) {
    // INVALID_HANDLE_VALUE on failure, which is platform.h's none.
    return FromSystemHandle(CreateFileA(path, access, shareMode, nullptr, disposition, flagsAndAttributes,
                                        ToSystemHandle(templateFile)));
}

bool Platform_WriteFile(PlatformHandle file, const void* data, uint32_t length, uint32_t* written) {
    return WriteFile(ToSystemHandle(file), data, length, AsDword(written), nullptr) != FALSE;
}
