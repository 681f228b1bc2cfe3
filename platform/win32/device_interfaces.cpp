// Listing the present device interfaces of a class (the device installation
// services) and the zero-filled blocks that hold their detail records.

#include "platform/win32/windows_calls.h"

#include <setupapi.h>

namespace {

const GUID* ToSystemGuid(const PlatformGuid* guid) { return reinterpret_cast<const GUID*>(guid); }
HDEVINFO ToInterfaceSet(PlatformHandle set) { return reinterpret_cast<HDEVINFO>(set); }

}  // namespace

PlatformHandle Platform_GetClassInterfaces(const PlatformGuid* classGuid, uint32_t flags) {
    // No enumerator, no window. INVALID_HANDLE_VALUE on failure is none.
    return reinterpret_cast<PlatformHandle>(SetupDiGetClassDevsA(ToSystemGuid(classGuid), nullptr, nullptr, flags));
}

bool Platform_EnumInterface(PlatformHandle set, const PlatformGuid* classGuid, uint32_t index,
                            PlatformInterfaceData* data) {
    return SetupDiEnumDeviceInterfaces(ToInterfaceSet(set), nullptr, ToSystemGuid(classGuid), index,
                                       reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(data)) != FALSE;
}

bool Platform_GetInterfaceDetail(PlatformHandle set, PlatformInterfaceData* data,
                                 PlatformInterfaceDetail* record, uint32_t size,
                                 uint32_t* requiredSize) {
    return SetupDiGetDeviceInterfaceDetailA(ToInterfaceSet(set), reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(data),
                                            reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record), size,
                                            AsDword(requiredSize), nullptr) != FALSE;
}

void Platform_DestroyInterfaceSet(PlatformHandle set) { SetupDiDestroyDeviceInfoList(ToInterfaceSet(set)); }

uint32_t Platform_GetLastError() { return GetLastError(); }

// GMEM_ZEROINIT alone is GMEM_FIXED as well: the handle is the block's address.
void* Platform_GlobalAlloc(uint32_t flags, size_t size) { return GlobalAlloc(flags, size); }

void Platform_GlobalFree(void* block) { GlobalFree(block); }
