// The environment and files written at their end, through Windows (the
// Windows backend, and the virtual PC's DLL on Windows).
#include "platform/win32/windows_calls.h"

uint32_t Platform_GetEnvironment(const char* name, char* out, uint32_t outSize) {
    // The result is the length without the NUL when the value fits, the size
    // needed (with the NUL, so outSize or more) otherwise, 0 when the variable
    // is unset (or empty).
    return GetEnvironmentVariableA(name, out, outSize);
}

PlatformHandle Platform_OpenAppendFile(const char* path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    return FromSystemHandle(CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Platform_AppendToFile(PlatformHandle file, const void* data, uint32_t length) {
    DWORD written = 0;
    return WriteFile(ToSystemHandle(file), data, length, &written, nullptr) != FALSE && written == length;
}

void Platform_CloseAppendFile(PlatformHandle file) { CloseHandle(ToSystemHandle(file)); }
