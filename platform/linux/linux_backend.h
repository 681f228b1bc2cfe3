// Shared pieces of the Linux backend of platform.h: the handle table, the
// thread's last error, the pause gate and the system's error codes as the
// library knows them. Nothing here is seen above platform.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

struct udev;
struct udev_device;

namespace lnx {

// Error codes reported through Platform_GetLastError (the values the core and
// the Windows build share).
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// Completion states kept in PlatformOverlapped::internal.
constexpr uintptr_t STATUS_SUCCESS = 0;
constexpr uintptr_t STATUS_PENDING = 0x103;
constexpr uintptr_t STATUS_UNSUCCESSFUL = 0xC0000001u;
constexpr uintptr_t STATUS_CANCELLED = 0xC0000120u;

constexpr uint16_t MOTOROLA_VENDOR_ID = 0x22b8;

void SetLastError(uint32_t error);
// The error code for an errno value.
uint32_t ErrorFromErrno(int error);

// Everything a handle can stand for. The table owns its objects; a request in
// flight keeps what it needs alive by its own references.
class Object {
public:
    virtual ~Object() = default;
};

PlatformHandle AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindHandle(PlatformHandle handle);
template <class T>
std::shared_ptr<T> FindHandleOf(PlatformHandle handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}
// Takes the handle out of the table; the object goes when its last user lets go.
std::shared_ptr<Object> RemoveHandle(PlatformHandle handle);

// Signals an event by its handle; nothing when it has been closed.
void SignalEvent(PlatformHandle event);

// The pause gate. Every platform call of a thread started by
// Platform_CreateThread passes it on entry and on exit: a suspended thread
// stops there until it is resumed, so it takes no step while paused, and a wait
// that ends during the pause holds it.
class GateScope {
public:
    GateScope();
    ~GateScope();
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;
};

// The process's udev context (made on first use, never freed: the watcher may
// use it up to the process's end). Null when udev is not available.
struct udev* Udev();

// The 8-bit text `text` contains `needle` in any letter case.
bool ContainsIgnoringCase(const std::string& text, const char* needle);

// Device classes handed to Platform_GetClassInterfaces.
bool IsPhoneInterfaceClass(const PlatformGuid* guid);
bool IsDiskClass(const PlatformGuid* guid);

// usb_interface.cpp: phone-class interfaces.
PlatformHandle OpenUsbInterface(const char* syspath);
bool UsbDeviceIoControl(PlatformHandle handle, uint32_t controlCode, const void* input,
                        uint32_t inputLength, void* output, uint32_t outputSize,
                        uint32_t* bytesReturned, PlatformOverlapped* overlapped, bool* isUsb);
bool CancelUsbRequests(PlatformHandle handle);

// device_lists.cpp: a disk's /dev/disk/by-id names and the name it is listed by.
std::vector<std::string> DiskIdNames(struct udev_device* disk);
std::string DiskPath(struct udev_device* disk);

// disk.cpp: disks and SG_IO.
PlatformHandle OpenDisk(const char* path);
bool DiskDeviceIoControl(PlatformHandle handle, uint32_t controlCode, const void* input,
                         uint32_t inputLength, void* output, uint32_t outputSize,
                         uint32_t* bytesReturned, bool* isDisk);

// serial_port.cpp: the modem's port.
PlatformHandle OpenSerialPort(const char* name);
bool WriteSerialPort(PlatformHandle handle, const void* data, uint32_t length, uint32_t* written,
                     bool* isPort);
// The COMn alias of the first Motorola cdc_acm tty; empty when there is none.
std::string FirstModemPortAlias();

}  // namespace lnx
