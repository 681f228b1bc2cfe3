// Wall-clock time and the debug message, through Windows.
#include "platform/win32/windows_calls.h"

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; 1970-01-01 is this many later.
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;
constexpr uint64_t FILETIME_STEPS_PER_US = 10;

}  // namespace

uint64_t Platform_GetSystemTimeUs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t steps = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (steps - FILETIME_UNIX_EPOCH) / FILETIME_STEPS_PER_US;
}

void Platform_DebugMessage(const char* text) {
    // A DLL in a program without a console has no standard error: the
    // debugger's output (DebugView, a debugger, Wine's +debugstr) still shows it.
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(standardError, text, lstrlenA(text), &written, nullptr);
    WriteFile(standardError, "\n", 1, &written, nullptr);
}
