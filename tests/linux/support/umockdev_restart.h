// Starting a program again under umockdev's preload library.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_UNDER_ASAN 1
#endif
#endif

// Returns when the preload library is in the process; otherwise replaces the
// process with the same program under it. An AddressSanitizer build is told
// that the preload library comes before its runtime, and not to count GLib's
// one-time allocations as leaks.
inline void RestartUnderUmockdev(char** argv) {
    constexpr const char* PRELOAD = "libumockdev-preload.so.0";
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
    std::string value = PRELOAD;
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
#ifdef CORVANE_UNDER_ASAN
    std::string options = "verify_asan_link_order=0:detect_leaks=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) options = std::string(given) + ":" + options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    execv("/proc/self/exe", argv);
    std::perror("cannot start again under umockdev");
    std::exit(1);
}
