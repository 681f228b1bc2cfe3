// platform.h's records and constants are handed to Windows as they are, so each
// must have exactly the layout and value of the system's own. Checked here, at
// compile time, for the pointer width being built.
#include <cstddef>

#include "platform/win32/windows_calls.h"

#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>

// Each use fails the build unless our field sits at the system field's offset with the same size.
// The message is built by stringizing, so a mismatch reads, for example,
// PlatformOverlapped.internal is OVERLAPPED.Internal.
#define SAME_FIELD(ours, theirs, ourField, theirField)                            \
    static_assert(offsetof(ours, ourField) == offsetof(theirs, theirField) &&      \
                      sizeof(ours::ourField) == sizeof(theirs::theirField),       \
                  #ours "." #ourField " is " #theirs "." #theirField)

// Counts and handles.
static_assert(sizeof(uint32_t) == sizeof(DWORD));
// Equal widths let windows_calls.h convert handles by reinterpret_cast in both directions without
// losing bits.
static_assert(sizeof(PlatformHandle) == sizeof(HANDLE));

// OVERLAPPED
static_assert(sizeof(PlatformOverlapped) == sizeof(OVERLAPPED));
// The whole size is checked, and so is each listed field, so the driver writes its completion into
// the matching fields of our record.
SAME_FIELD(PlatformOverlapped, OVERLAPPED, internal, Internal);
SAME_FIELD(PlatformOverlapped, OVERLAPPED, internalHigh, InternalHigh);
SAME_FIELD(PlatformOverlapped, OVERLAPPED, offset, Offset);
SAME_FIELD(PlatformOverlapped, OVERLAPPED, offsetHigh, OffsetHigh);
SAME_FIELD(PlatformOverlapped, OVERLAPPED, event, hEvent);

// GUID
static_assert(sizeof(PlatformGuid) == sizeof(GUID));
// Data4 is an array, so the size check covers all of its bytes, not one element.
SAME_FIELD(PlatformGuid, GUID, data1, Data1);
SAME_FIELD(PlatformGuid, GUID, data2, Data2);
SAME_FIELD(PlatformGuid, GUID, data3, Data3);
SAME_FIELD(PlatformGuid, GUID, data4, Data4);

// SP_DEVICE_INTERFACE_DATA: 28 bytes on 32-bit Windows.
static_assert(sizeof(PlatformInterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA));
// The size constant is the value put into cbSize, so it must equal the system's. The next check is
// true on any other pointer width, so only a 32-bit build pins it to 28.
static_assert(PLATFORM_INTERFACE_DATA_SIZE == sizeof(SP_DEVICE_INTERFACE_DATA));
static_assert(sizeof(void*) != 4 || PLATFORM_INTERFACE_DATA_SIZE == 28);
SAME_FIELD(PlatformInterfaceData, SP_DEVICE_INTERFACE_DATA, cbSize, cbSize);
SAME_FIELD(PlatformInterfaceData, SP_DEVICE_INTERFACE_DATA, interfaceClassGuid, InterfaceClassGuid);
SAME_FIELD(PlatformInterfaceData, SP_DEVICE_INTERFACE_DATA, flags, Flags);
SAME_FIELD(PlatformInterfaceData, SP_DEVICE_INTERFACE_DATA, reserved, Reserved);

// SP_DEVICE_INTERFACE_DETAIL_DATA_A: its cbSize is the structure's fixed size,
// 5 on 32-bit Windows (packed), 8 on 64-bit.
static_assert(PLATFORM_DETAIL_FIXED_SIZE == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
// This is pinned only on 32-bit builds. The path is checked by its offset alone, since cbSize is
// the only field compared by name.
static_assert(sizeof(void*) != 4 || PLATFORM_DETAIL_FIXED_SIZE == 5);
static_assert(PLATFORM_DETAIL_PATH_OFFSET == offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));
SAME_FIELD(PlatformInterfaceDetail, SP_DEVICE_INTERFACE_DETAIL_DATA_A, cbSize, cbSize);

// SCSI_PASS_THROUGH_DIRECT: 44 bytes on 32-bit Windows, 56 on 64-bit.
static_assert(sizeof(PlatformScsiPassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT));
// Both widths are pinned, so a header that changed the padding on either build is caught at
// compile time.
static_assert(sizeof(void*) != 4 || sizeof(PlatformScsiPassThroughDirect) == 44);
static_assert(sizeof(void*) != 8 || sizeof(PlatformScsiPassThroughDirect) == 56);
// DataBuffer is a pointer, so field offsets differ between widths. Checking each field catches
// padding that a matching total size could hide.
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, length, Length);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, scsiStatus, ScsiStatus);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, pathId, PathId);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, targetId, TargetId);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, lun, Lun);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, cdbLength, CdbLength);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, senseInfoLength, SenseInfoLength);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, dataIn, DataIn);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, dataTransferLength, DataTransferLength);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, timeOutValue, TimeOutValue);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, dataBuffer, DataBuffer);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, senseInfoOffset, SenseInfoOffset);
SAME_FIELD(PlatformScsiPassThroughDirect, SCSI_PASS_THROUGH_DIRECT, cdb, Cdb);

// Constants passed through unchanged.
static_assert(PLATFORM_GENERIC_READ == GENERIC_READ);
// Platform_CreateFile passes access, share mode, disposition and flags to CreateFileA unchanged,
// so each must be the system's value.
static_assert(PLATFORM_GENERIC_WRITE == GENERIC_WRITE);
static_assert(PLATFORM_FILE_SHARE_READ == FILE_SHARE_READ);
static_assert(PLATFORM_FILE_SHARE_WRITE == FILE_SHARE_WRITE);
static_assert(PLATFORM_CREATE_NEW == CREATE_NEW);
static_assert(PLATFORM_OPEN_EXISTING == OPEN_EXISTING);
static_assert(PLATFORM_FILE_FLAG_NO_BUFFERING == FILE_FLAG_NO_BUFFERING);
// The device-interface flags must each equal the system's, and their OR is also pinned to a
// literal.
static_assert(PLATFORM_DIGCF_PRESENT == DIGCF_PRESENT);
static_assert(PLATFORM_DIGCF_DEVICEINTERFACE == DIGCF_DEVICEINTERFACE);
static_assert((PLATFORM_DIGCF_PRESENT | PLATFORM_DIGCF_DEVICEINTERFACE) == 0x12);
// GMEM_FIXED has no platform.h name, so the second check compares the system headers' combined
// value with a literal.
static_assert(PLATFORM_GMEM_ZEROINIT == GMEM_ZEROINIT);
static_assert((GMEM_FIXED | GMEM_ZEROINIT) == 0x40);
// The access mask and the notify filters go unchanged to RegOpenKeyExA and RegNotifyChangeKeyValue
// in registry.cpp.
static_assert(PLATFORM_KEY_READ == KEY_READ);
static_assert(PLATFORM_REG_NOTIFY_CHANGE_NAME == REG_NOTIFY_CHANGE_NAME);
static_assert(PLATFORM_REG_NOTIFY_CHANGE_LAST_SET == REG_NOTIFY_CHANGE_LAST_SET);
// Platform_DeviceIoControl hands its control code to DeviceIoControl as it is.
static_assert(PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT == IOCTL_SCSI_PASS_THROUGH_DIRECT);
// The error numbers share the system's values, so a number reported by Windows and platform.h's
// name mean the same error.
static_assert(PLATFORM_ERROR_INSUFFICIENT_BUFFER == ERROR_INSUFFICIENT_BUFFER);
static_assert(PLATFORM_ERROR_FILE_EXISTS == ERROR_FILE_EXISTS);
