// The system's own text functions: lstrlenA, StrStrIA (shlwapi) and wsprintfA
// (user32), so that lengths, case-insensitive matches and key texts are exactly
// those of Windows.

#include "platform/win32/windows_calls.h"

#include <shlwapi.h>

uint32_t Platform_TextLength(const char* text) {
    return text == nullptr ? 0 : static_cast<uint32_t>(lstrlenA(text));
}

const char* Platform_FindTextIgnoringCase(const char* haystack, const char* needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    return StrStrIA(haystack, needle);
}

int32_t Platform_FormatText(char* out, const char* format, const char* argument) {
    return wsprintfA(out, format, argument);
}
