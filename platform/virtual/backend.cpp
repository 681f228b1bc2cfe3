// platform.h on the virtual PC: every call goes to the PC the process runs on.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/keep_loaded.h"
#include "platform/virtual/debug_messages.h"
#include "platform/virtual/virtual_pc.h"

namespace {

// Virtual time has no calendar: its wall clock starts at 2026-01-01 00:00 UTC,
// so that captures made in virtual time are the same on every run.
constexpr uint64_t VIRTUAL_EPOCH_US = 1767225600ull * 1000000u;

// Every line given to Platform_DebugMessage, in the order the lock admitted them; the mutex lets
// vpc::DebugMessages copy the list while other threads are still adding lines.
struct MessageLog {
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Lives until the process ends: the watcher may report late.
MessageLog& Messages() {
    // Allocated once and never deleted, so no destructor runs at exit and a message sent while the
    // process shuts down still finds the log. C++ makes the first initialization of a
    // function-local static thread-safe.
    static MessageLog* log = new MessageLog;
    return *log;
}

// Looked up on every call: the PC that vpc::VirtualPc::current() names, or, when none is current,
// the one vpc::CreateDefaultPc returns.
vpc::VirtualPc& Pc() {
    vpc::VirtualPc* pc = vpc::VirtualPc::current();
    return pc != nullptr ? *pc : *vpc::CreateDefaultPc();
}

}  // namespace

// Each call from here on forwards its arguments unchanged to Pc(). Because Pc() is looked up anew
// for each call, a PC made current between two calls receives the later one.
PlatformHandle Platform_CreateEvent() { return Pc().createEvent(); }
bool Platform_ResetEvent(PlatformHandle event) { return Pc().resetEvent(event); }
PlatformWaitResult Platform_WaitForEvent(PlatformHandle event, uint32_t timeoutMs) {
    return Pc().waitForEvent(event, timeoutMs);
}
bool Platform_CloseHandle(PlatformHandle handle) { return Pc().closeHandle(handle); }

bool Platform_DeviceIoControl(PlatformHandle device, uint32_t controlCode, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputSize,
                              uint32_t* bytesReturned, PlatformOverlapped* overlapped) {
    return Pc().deviceIoControl(device, controlCode, input, inputLength, output, outputSize,
                                bytesReturned, overlapped);
}
bool Platform_GetOverlappedResult(PlatformHandle device, PlatformOverlapped* overlapped,
                                  uint32_t* bytesTransferred) {
    return Pc().getOverlappedResult(device, overlapped, bytesTransferred);
}
bool Platform_CancelIo(PlatformHandle device) { return Pc().cancelIo(device); }

uint32_t Platform_GetTickCount() { return Pc().tickCount(); }
void Platform_Sleep(uint32_t milliseconds) { Pc().sleep(milliseconds); }

PlatformHandle Platform_CreateThread(PlatformThreadProc proc, void* parameter) {
    // Only the first call does any work: it takes a reference on this library that is never given
    // back, so the library stays loaded while a started thread may still be running its code.
    // Later calls return at once.
    Platform_KeepLibraryLoaded();
    return Pc().createThread(proc, parameter);
}
void Platform_SuspendThread(PlatformHandle thread) { Pc().suspendThread(thread); }
uint32_t Platform_ResumeThread(PlatformHandle thread) { return Pc().resumeThread(thread); }
void Platform_CallApplication(PlatformStatusProc callback, int32_t status) {
    Pc().callApplication(callback, status);
}

PlatformHandle Platform_GetClassInterfaces(const PlatformGuid* classGuid, uint32_t flags) {
    return Pc().getClassInterfaces(classGuid, flags);
}
bool Platform_EnumInterface(PlatformHandle set, const PlatformGuid* classGuid, uint32_t index,
                            PlatformInterfaceData* data) {
    return Pc().enumInterface(set, classGuid, index, data);
}
bool Platform_GetInterfaceDetail(PlatformHandle set, PlatformInterfaceData* data,
                                 PlatformInterfaceDetail* record, uint32_t size,
                                 uint32_t* requiredSize) {
    return Pc().getInterfaceDetail(set, data, record, size, requiredSize);
}
void Platform_DestroyInterfaceSet(PlatformHandle set) { Pc().destroyInterfaceSet(set); }
uint32_t Platform_GetLastError() { return Pc().lastError(); }
void* Platform_GlobalAlloc(uint32_t flags, size_t size) { return Pc().globalAlloc(flags, size); }
void Platform_GlobalFree(void* block) { Pc().globalFree(block); }

PlatformHandle Platform_CreateFile(const char* path, uint32_t access, uint32_t shareMode,
                                   uint32_t disposition, uint32_t flagsAndAttributes,
                                   PlatformHandle templateFile) {
    return Pc().createFile(path, access, shareMode, disposition, flagsAndAttributes, templateFile);
}
bool Platform_WriteFile(PlatformHandle file, const void* data, uint32_t length, uint32_t* written) {
    return Pc().writeFile(file, data, length, written);
}

int32_t Platform_RegOpenKey(PlatformHandle root, const char* path, uint32_t access,
                            PlatformHandle* key) {
    return Pc().regOpenKey(root, path, access, key);
}
int32_t Platform_RegQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data,
                               uint32_t* size) {
    return Pc().regQueryValue(key, name, type, data, size);
}
int32_t Platform_RegNotifyChange(PlatformHandle key, bool watchSubtree, uint32_t filter,
                                 PlatformHandle event, bool asynchronous) {
    return Pc().regNotifyChange(key, watchSubtree, filter, event, asynchronous);
}
int32_t Platform_RegCloseKey(PlatformHandle key) { return Pc().regCloseKey(key); }

uint64_t Platform_GetSystemTimeUs() {
    vpc::VirtualPc& pc = Pc();
    // In virtual mode the result has only millisecond resolution. For example, nowMs() = 1500
    // gives VIRTUAL_EPOCH_US + 1 500 000. Otherwise the result is the host's system clock in
    // microseconds.
    if (pc.mode() == vpc::ClockMode::Virtual) return VIRTUAL_EPOCH_US + pc.nowMs() * 1000u;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// The line is printed to stderr while the lock is still held, so the log and stderr show lines
// from different threads in the same order.
void Platform_DebugMessage(const char* text) {
    MessageLog& log = Messages();
    std::lock_guard lock(log.mutex);
    log.lines.emplace_back(text);
    std::fprintf(stderr, "%s\n", text);
}

// Returns a copy taken under the lock; lines added afterwards are not in it.
std::vector<std::string> vpc::DebugMessages() {
    MessageLog& log = Messages();
    std::lock_guard lock(log.mutex);
    return log.lines;
}
