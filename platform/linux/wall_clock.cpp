// Wall-clock time and the debug message on Linux.
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

uint64_t Platform_GetSystemTimeUs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void Platform_DebugMessage(const char* text) {
    // One write of the whole line, so that lines of two threads do not mix.
    const std::string line = std::string(text) + "\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}
