// The library's only door to the operating system.
//
// The core (core/, link/, watcher/, fs/, seem/) calls nothing else that touches
// the system. The vocabulary follows the Windows calls the library was designed
// around, in our own names and types, so that the Windows backend is a thin pass
// through and the other backends (Linux, the virtual PC) reproduce the same
// effects. Exactly one backend is linked into each build:
//   platform/win32/    Windows and the phone maker's driver
//   platform/linux/    libusb, udev, SG_IO, termios, pthreads
//   platform/virtual/  a simulated PC driven by the virtual phone
//
// Handles are pointer-sized integers. No valid handle is all ones or zero, so
// PLATFORM_NO_HANDLE (all ones) can stand for "none" in every handle field.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uintptr_t PlatformHandle;

constexpr PlatformHandle PLATFORM_NO_HANDLE = ~static_cast<PlatformHandle>(0);

#if defined(_WIN32) && !defined(_WIN64)
#define PLATFORM_THREAD_CALL __stdcall
#else
#define PLATFORM_THREAD_CALL
#endif

// ---------------------------------------------------------------------------
// Shared record layouts (those of the Windows build of the same pointer width)

// The completion record of an overlapped request (OVERLAPPED). The backend
// stores the completion status in `internal` (0 = success) and the number of
// bytes transferred in `internalHigh`, as Windows does.
struct PlatformOverlapped {
    uintptr_t internal;
    uintptr_t internalHigh;
    uint32_t offset;
    uint32_t offsetHigh;
    PlatformHandle event;
};

// A device interface class identifier (GUID).
struct PlatformGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// One member of an interface set (SP_DEVICE_INTERFACE_DATA); the caller sets
// cbSize to PLATFORM_INTERFACE_DATA_SIZE before every enumeration call.
struct PlatformInterfaceData {
    uint32_t cbSize;
    PlatformGuid interfaceClassGuid;
    uint32_t flags;
    uintptr_t reserved;
};

// The detail record of an interface (SP_DEVICE_INTERFACE_DETAIL_DATA_A): a size
// word, then the NUL-terminated device path filling the rest of the block. The
// caller sets cbSize to PLATFORM_DETAIL_FIXED_SIZE.
#pragma pack(push, 1)
struct PlatformInterfaceDetailPacked {
    uint32_t cbSize;
    char devicePath[1];
};
#pragma pack(pop)
#if defined(_WIN32) && !defined(_WIN64)
typedef PlatformInterfaceDetailPacked PlatformInterfaceDetail;
#else
struct PlatformInterfaceDetail {
    uint32_t cbSize;
    char devicePath[1];
};
#endif

constexpr uint32_t PLATFORM_INTERFACE_DATA_SIZE = sizeof(PlatformInterfaceData);
#if defined(_WIN32) && !defined(_WIN64)
constexpr uint32_t PLATFORM_DETAIL_FIXED_SIZE = 5;  // 4-byte size word and one character
#else
constexpr uint32_t PLATFORM_DETAIL_FIXED_SIZE = sizeof(PlatformInterfaceDetail);
#endif
constexpr size_t PLATFORM_DETAIL_PATH_OFFSET = offsetof(PlatformInterfaceDetail, devicePath);

// The SCSI pass-through request (SCSI_PASS_THROUGH_DIRECT): 44 bytes where
// pointers have 32 bits, 56 where they have 64.
struct PlatformScsiPassThroughDirect {
    uint16_t length;
    uint8_t scsiStatus;
    uint8_t pathId;
    uint8_t targetId;
    uint8_t lun;
    uint8_t cdbLength;
    uint8_t senseInfoLength;
    uint8_t dataIn;
    uint32_t dataTransferLength;
    uint32_t timeOutValue;
    void* dataBuffer;
    uint32_t senseInfoOffset;
    uint8_t cdb[16];
};
static_assert(sizeof(void*) != 4 || sizeof(PlatformScsiPassThroughDirect) == 44,
              "the 32-bit request block is 44 bytes");

// ---------------------------------------------------------------------------
// Constants passed through to the system unchanged

constexpr uint32_t PLATFORM_GENERIC_READ = 0x80000000u;
constexpr uint32_t PLATFORM_GENERIC_WRITE = 0x40000000u;
constexpr uint32_t PLATFORM_FILE_SHARE_READ = 0x1;
constexpr uint32_t PLATFORM_FILE_SHARE_WRITE = 0x2;
constexpr uint32_t PLATFORM_CREATE_NEW = 1;
constexpr uint32_t PLATFORM_OPEN_EXISTING = 3;
constexpr uint32_t PLATFORM_FILE_FLAG_NO_BUFFERING = 0x20000000u;

constexpr uint32_t PLATFORM_DIGCF_PRESENT = 0x02;
constexpr uint32_t PLATFORM_DIGCF_DEVICEINTERFACE = 0x10;

constexpr uint32_t PLATFORM_GMEM_ZEROINIT = 0x40;

constexpr PlatformHandle PLATFORM_HKEY_LOCAL_MACHINE = static_cast<PlatformHandle>(0x80000002u);
constexpr uint32_t PLATFORM_KEY_READ = 0x20019;
constexpr uint32_t PLATFORM_REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr uint32_t PLATFORM_REG_NOTIFY_CHANGE_LAST_SET = 0x4;

constexpr uint32_t PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;

constexpr uint32_t PLATFORM_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t PLATFORM_ERROR_FILE_EXISTS = 80;
constexpr uint32_t PLATFORM_ERROR_IO_PENDING = 997;

// Results of Platform_WaitForEvent.
enum PlatformWaitResult : uint32_t {
    PLATFORM_WAIT_SIGNALLED = 0,
    PLATFORM_WAIT_TIMEOUT = 1,
    PLATFORM_WAIT_FAILED = 2,
};

typedef uint32_t(PLATFORM_THREAD_CALL* PlatformThreadProc)(void* parameter);

// ---------------------------------------------------------------------------
// Events and overlapped device I/O control

// An unnamed manual-reset event, initially not signalled; PLATFORM_NO_HANDLE on failure.
PlatformHandle Platform_CreateEvent();
bool Platform_ResetEvent(PlatformHandle event);
// Waits until the event is signalled or timeoutMs has passed.
PlatformWaitResult Platform_WaitForEvent(PlatformHandle event, uint32_t timeoutMs);
// Closes any handle that CreateEvent, CreateFile or CreateThread returned.
bool Platform_CloseHandle(PlatformHandle handle);

// DeviceIoControl. With an overlapped record the request may complete later;
// its completion signals overlapped->event. Without one it completes before the
// call returns. The result says whether the request completed at once with success.
bool Platform_DeviceIoControl(PlatformHandle device, uint32_t controlCode, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputSize,
                              uint32_t* bytesReturned, PlatformOverlapped* overlapped);
// GetOverlappedResult without waiting: true and the byte count when the request
// completed with success; false when it failed or has not completed.
bool Platform_GetOverlappedResult(PlatformHandle device, PlatformOverlapped* overlapped,
                                  uint32_t* bytesTransferred);
// Cancels the requests the calling thread has pending on the handle.
bool Platform_CancelIo(PlatformHandle device);

// ---------------------------------------------------------------------------
// Time

// Milliseconds since some start, wrapping at 2^32.
uint32_t Platform_GetTickCount();
void Platform_Sleep(uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Threads

// Starts a thread at once; PLATFORM_NO_HANDLE on failure.
PlatformHandle Platform_CreateThread(PlatformThreadProc proc, void* parameter);
// Stops the thread until it is resumed; a thread may suspend itself. Where the
// system has no thread suspension, the backend gives the same effect: the thread
// takes no further step, and a wait it is in that ends meanwhile holds it until
// the resume. Suspensions count, as Windows counts them: a thread suspended
// twice runs again after the second resume. Suspending another thread never
// waits for code of the application that thread may be running (see
// Platform_CallApplication).
void Platform_SuspendThread(PlatformHandle thread);
// Lifts one suspension. Returns the thread's suspension count before the call:
// 0 when it was not suspended (nothing is lifted, nothing is remembered), 1 when
// it runs again, more when it stays suspended; PLATFORM_RESUME_FAILED when the
// handle is no thread.
uint32_t Platform_ResumeThread(PlatformHandle thread);
constexpr uint32_t PLATFORM_RESUME_FAILED = 0xFFFFFFFFu;

// The application's status callback (the convention of api/Corvane.h's StatusCallback).
#if defined(_WIN32) && !defined(_WIN64)
typedef void(__stdcall* PlatformStatusProc)(int32_t status);
#else
typedef void (*PlatformStatusProc)(int32_t status);
#endif
// Calls the application's callback on the calling thread. The application's code
// is not the library's: a thread suspended while it runs there stops as it comes
// back, and the suspension does not wait for it (the callback may be waiting for
// the very thread that suspends).
void Platform_CallApplication(PlatformStatusProc callback, int32_t status);

// ---------------------------------------------------------------------------
// Device interfaces of a class, listed in a stable order

// The set of present interfaces of the class; PLATFORM_NO_HANDLE on failure.
PlatformHandle Platform_GetClassInterfaces(const PlatformGuid* classGuid, uint32_t flags);
// Fills data for member `index`; false when there is no such member or on failure.
bool Platform_EnumInterface(PlatformHandle set, const PlatformGuid* classGuid, uint32_t index,
                            PlatformInterfaceData* data);
// With record NULL and size 0: a size query that writes *requiredSize and fails
// with Platform_GetLastError() == PLATFORM_ERROR_INSUFFICIENT_BUFFER. With a
// record: writes the device path into it. requiredSize may be NULL then.
bool Platform_GetInterfaceDetail(PlatformHandle set, PlatformInterfaceData* data,
                                 PlatformInterfaceDetail* record, uint32_t size,
                                 uint32_t* requiredSize);
void Platform_DestroyInterfaceSet(PlatformHandle set);
// The error code of the calling thread's last failed call.
uint32_t Platform_GetLastError();

// Blocks for interface records (GlobalAlloc, GlobalFree); NULL on failure.
void* Platform_GlobalAlloc(uint32_t flags, size_t size);
void Platform_GlobalFree(void* block);

// ---------------------------------------------------------------------------
// Files: device paths, disks and serial ports

// CreateFileA with no security attributes: PLATFORM_NO_HANDLE on failure.
// `templateFile` is passed as given (INVALID_HANDLE_VALUE or none).
PlatformHandle Platform_CreateFile(const char* path, uint32_t access, uint32_t shareMode,
                                   uint32_t disposition, uint32_t flagsAndAttributes,
                                   PlatformHandle templateFile);
bool Platform_WriteFile(PlatformHandle file, const void* data, uint32_t length,
                        uint32_t* written);

// ---------------------------------------------------------------------------
// Registry-style keys: the serial device map and the phone's device-class key

// Each returns 0 on success or a system error code.
int32_t Platform_RegOpenKey(PlatformHandle root, const char* path, uint32_t access,
                            PlatformHandle* key);
int32_t Platform_RegQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data,
                               uint32_t* size);
// Blocks until a subkey is added or removed or a value set under the key
// (synchronous when event is none and asynchronous is false).
int32_t Platform_RegNotifyChange(PlatformHandle key, bool watchSubtree, uint32_t filter,
                                 PlatformHandle event, bool asynchronous);
int32_t Platform_RegCloseKey(PlatformHandle key);

// ---------------------------------------------------------------------------
// Text functions of the system (lstrlenA, StrStrIA, wsprintfA)

// Length of a NUL-terminated text; 0 for a null pointer.
uint32_t Platform_TextLength(const char* text);
// The first place where `needle` occurs in `haystack`, ignoring letter case; NULL if nowhere.
const char* Platform_FindTextIgnoringCase(const char* haystack, const char* needle);
// Formats a text with one %s argument into `out` (at most 1024 characters and a
// NUL, as wsprintfA); returns the number of characters written.
int32_t Platform_FormatText(char* out, const char* format, const char* argument);

// ---------------------------------------------------------------------------
// The capture of driver requests: the process's environment, wall-clock time,
// files written at their end, and a message for whoever watches the process

// The length of the environment variable `name`'s value without its NUL: 0 when
// it is unset or empty. A value shorter than outSize is copied with its NUL into
// `out`; a longer one is not copied, and a result of outSize or more says so.
uint32_t Platform_GetEnvironment(const char* name, char* out, uint32_t outSize);
// Wall-clock time in microseconds since 1970-01-01 00:00 UTC.
uint64_t Platform_GetSystemTimeUs();
// Opens a file for writing at its end, creating it when it is missing. The
// handle is of its own kind: it serves the two calls below only.
// PLATFORM_NO_HANDLE on failure.
PlatformHandle Platform_OpenAppendFile(const char* path);
// Writes `length` bytes at the file's end in one piece; false unless all were written.
bool Platform_AppendToFile(PlatformHandle file, const void* data, uint32_t length);
void Platform_CloseAppendFile(PlatformHandle file);
// One line of text for a person debugging the process: the standard error
// stream, and on Windows also the debugger's output (OutputDebugString).
void Platform_DebugMessage(const char* text);
