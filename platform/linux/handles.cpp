// Handles, events, the last error, interface records, and the calls that are
// routed by the kind of handle or path they are given (device I/O control,
// cancel, open, write, close).
#include <libudev.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/linux/linux_backend.h"

namespace lnx {
namespace {

// The table lives until the process ends: the watcher thread may make a
// platform call while static objects are being destroyed.
struct HandleTable {
    std::mutex mutex;
    std::map<PlatformHandle, std::shared_ptr<Object>> objects;
    // Values are never given out twice, so a stale handle is never another
    // object's handle.
    PlatformHandle next = 0x1000;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

thread_local uint32_t lastError = 0;

class Event : public Object {
public:
    std::mutex mutex;
    std::condition_variable signalledCv;
    bool signalled = false;
};

const PlatformGuid PHONE_CLASS = {
    0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}};
const PlatformGuid DISK_CLASS = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

bool SameGuid(const PlatformGuid* a, const PlatformGuid& b) {
    return a != nullptr && std::memcmp(a, &b, sizeof b) == 0;
}

bool StartsWithComAlias(const char* name) { return std::strncmp(name, "COM", 3) == 0; }

}  // namespace

void SetLastError(uint32_t error) { lastError = error; }

uint32_t ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENODEV:
        case ENXIO: return ERROR_DEVICE_NOT_CONNECTED;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        default: return ERROR_GEN_FAILURE;
    }
}

PlatformHandle AddHandle(std::shared_ptr<Object> object) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    const PlatformHandle handle = table.next++;
    table.objects[handle] = std::move(object);
    return handle;
}

std::shared_ptr<Object> FindHandle(PlatformHandle handle) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> RemoveHandle(PlatformHandle handle) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

void SignalEvent(PlatformHandle handle) {
    std::shared_ptr<Event> event = FindHandleOf<Event>(handle);
    if (event == nullptr) return;
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    event->signalledCv.notify_all();
}

struct udev* Udev() {
    static struct udev* context = udev_new();
    return context;
}

bool ContainsIgnoringCase(const std::string& text, const char* needle) {
    return Platform_FindTextIgnoringCase(text.c_str(), needle) != nullptr;
}

bool IsPhoneInterfaceClass(const PlatformGuid* guid) { return SameGuid(guid, PHONE_CLASS); }
bool IsDiskClass(const PlatformGuid* guid) { return SameGuid(guid, DISK_CLASS); }

}  // namespace lnx

using namespace lnx;

uint32_t Platform_GetLastError() { return lastError; }

PlatformHandle Platform_CreateEvent() {
    GateScope gate;
    return AddHandle(std::make_shared<Event>());
}

bool Platform_ResetEvent(PlatformHandle handle) {
    GateScope gate;
    std::shared_ptr<Event> event = FindHandleOf<Event>(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard lock(event->mutex);
    event->signalled = false;
    return true;
}

PlatformWaitResult Platform_WaitForEvent(PlatformHandle handle, uint32_t timeoutMs) {
    GateScope gate;
    std::shared_ptr<Event> event = FindHandleOf<Event>(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return PLATFORM_WAIT_FAILED;
    }
    std::unique_lock lock(event->mutex);
    // steady_clock is CLOCK_MONOTONIC: a change of the wall clock does not
    // lengthen or shorten the wait.
    const bool signalled = event->signalledCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                       [&] { return event->signalled; });
    return signalled ? PLATFORM_WAIT_SIGNALLED : PLATFORM_WAIT_TIMEOUT;
}

bool Platform_CloseHandle(PlatformHandle handle) {
    GateScope gate;
    if (RemoveHandle(handle) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool Platform_DeviceIoControl(PlatformHandle device, uint32_t controlCode, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputSize,
                              uint32_t* bytesReturned, PlatformOverlapped* overlapped) {
    GateScope gate;
    bool handled = false;
    bool ok = UsbDeviceIoControl(device, controlCode, input, inputLength, output, outputSize, bytesReturned,
                                 overlapped, &handled);
    if (handled) return ok;
    ok = DiskDeviceIoControl(device, controlCode, input, inputLength, output, outputSize, bytesReturned, &handled);
    if (handled) return ok;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

bool Platform_GetOverlappedResult(PlatformHandle /*device*/, PlatformOverlapped* overlapped,
                                  uint32_t* bytesTransferred) {
    GateScope gate;
    // The record is written under the request lock before the event is
    // signalled; the waiter saw the signal, so it sees the record.
    const uintptr_t status = __atomic_load_n(&overlapped->internal, __ATOMIC_ACQUIRE);
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return false;
    }
    if (bytesTransferred != nullptr) *bytesTransferred = static_cast<uint32_t>(overlapped->internalHigh);
    if (status != STATUS_SUCCESS) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

bool Platform_CancelIo(PlatformHandle device) {
    GateScope gate;
    return CancelUsbRequests(device);
}

void* Platform_GlobalAlloc(uint32_t /*flags*/, size_t size) {
    GateScope gate;
    // Every block is zero-filled, as GMEM_ZEROINIT asks.
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

void Platform_GlobalFree(void* block) {
    GateScope gate;
    std::free(block);
}

// The core opens three kinds of things, each with its own shape of call:
//  - a serial port for the mode command: CREATE_NEW, no sharing;
//  - a disk for the vendor command: OPEN_EXISTING with FILE_FLAG_NO_BUFFERING;
//  - a phone-class interface: OPEN_EXISTING, shared read and write.
// The shape says which one is meant; the path says where it is.
PlatformHandle Platform_CreateFile(const char* path, uint32_t /*access*/, uint32_t /*shareMode*/,
                                   uint32_t disposition, uint32_t flagsAndAttributes,
                                   PlatformHandle /*templateFile*/) {
    GateScope gate;
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return PLATFORM_NO_HANDLE;
    }
    if (disposition == PLATFORM_CREATE_NEW) return OpenSerialPort(path);
    if ((flagsAndAttributes & PLATFORM_FILE_FLAG_NO_BUFFERING) != 0) return OpenDisk(path);
    if (StartsWithComAlias(path)) return OpenSerialPort(path);
    return OpenUsbInterface(path);
}

bool Platform_WriteFile(PlatformHandle file, const void* data, uint32_t length, uint32_t* written) {
    GateScope gate;
    bool isPort = false;
    const bool ok = WriteSerialPort(file, data, length, written, &isPort);
    if (!isPort) SetLastError(ERROR_INVALID_HANDLE);
    return ok;
}
