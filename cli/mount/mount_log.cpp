/*
 * Writes the mount's fault lines. MountLog_Open picks where they go: a file that is appended to,
 * or the system log when the name is empty, with an optional copy to stderr. MountLog_Fault builds
 * each line and writes it under one mutex, so lines from concurrent FUSE threads do not
 * interleave.
 */
#include "mount/mount_log.h"

#include <syslog.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex logMutex;
std::string logFile;
bool logToStderr = false;

std::string Timestamp() {
    char text[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void MountLog_Open(const std::string& file, bool alsoStderr) {
    std::lock_guard lock(logMutex);
    logFile = file;
    logToStderr = alsoStderr;
    // openlog is called only when the lines go to the system log.
    if (file.empty()) openlog("corvane-mount", LOG_PID, LOG_USER);
}

void MountLog_Fault(const char* operation, const char* path, const char* what) {
    const std::string line =
        std::string(operation) + " " + (path ? path : "(no path)") + ": " + (what ? what : "(no message)");
    std::lock_guard lock(logMutex);
    if (logToStderr) std::fprintf(stderr, "corvane mount: %s\n", line.c_str());
    if (logFile.empty()) {
        syslog(LOG_ERR, "%s", line.c_str());
        return;
    }
    // The file is opened and closed for each line, so it is created by the first fault. If fopen
    // fails, that line reaches only stderr, and only when the mount is in the foreground.
    if (FILE* out = std::fopen(logFile.c_str(), "a")) {
        std::fprintf(out, "%s %s\n", Timestamp().c_str(), line.c_str());
        std::fclose(out);
    }
}
