// The system's text functions for backends whose system has none of its own
// (lstrlenA, StrStrIA, wsprintfA): same results, in portable C++.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {
constexpr size_t FORMAT_LIMIT = 1024;  // wsprintfA writes at most 1024 characters and a NUL
}

uint32_t Platform_TextLength(const char* text) {
    return text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
}

const char* Platform_FindTextIgnoringCase(const char* haystack, const char* needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    const size_t n = std::strlen(needle);
    for (const char* at = haystack; *at != '\0'; ++at) {
        size_t i = 0;
        while (i < n && at[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(at[i])) ==
                   std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return at;
    }
    return n == 0 ? haystack : nullptr;
}

int32_t Platform_FormatText(char* out, const char* format, const char* argument) {
    const int written = std::snprintf(out, FORMAT_LIMIT + 1, format, argument);
    if (written < 0) return 0;
    return static_cast<int32_t>(written > static_cast<int>(FORMAT_LIMIT) ? FORMAT_LIMIT : written);
}
