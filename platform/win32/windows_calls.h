// What the Windows backend shares: the system's own declarations (mingw-w64's
// Windows headers) and the conversions between platform.h's handles and the
// system's. Included by the backend's files only; nothing above platform.h sees it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

// platform.h's "none" is all ones, which is INVALID_HANDLE_VALUE: a handle that
// the system reports as invalid passes through unchanged.
inline HANDLE ToSystemHandle(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline PlatformHandle FromSystemHandle(HANDLE handle) { return reinterpret_cast<PlatformHandle>(handle); }

// Calls that report failure with NULL (CreateEventA, CreateThread) give "none".
inline PlatformHandle FromNullableHandle(HANDLE handle) {
    return handle == nullptr ? PLATFORM_NO_HANDLE : FromSystemHandle(handle);
}

// The 32-bit counts of platform.h are the system's DWORDs.
inline DWORD* AsDword(uint32_t* count) { return reinterpret_cast<DWORD*>(count); }
