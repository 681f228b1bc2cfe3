// The serial device map and the wait for a change under the phone's key.
#include "platform/win32/windows_calls.h"

namespace {

// platform.h names HKEY_LOCAL_MACHINE by its 32-bit value; on 64-bit Windows the
// predefined key is that value sign-extended, so it is mapped here rather than
// widened.
HKEY ToSystemKey(PlatformHandle key) {
    return key == PLATFORM_HKEY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : reinterpret_cast<HKEY>(key);
}

}  // namespace

int32_t Platform_RegOpenKey(PlatformHandle root, const char* path, uint32_t access, PlatformHandle* key) {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(ToSystemKey(root), path, 0, access, &opened);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<PlatformHandle>(opened);
    return status;
}

int32_t Platform_RegQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data,
                               uint32_t* size) {
    return RegQueryValueExA(ToSystemKey(key), name, nullptr, AsDword(type), data, AsDword(size));
}

int32_t Platform_RegNotifyChange(PlatformHandle key, bool watchSubtree, uint32_t filter,
                                 PlatformHandle event, bool asynchronous) {
    // With no event and asynchronous FALSE the call returns only once a change
    // has happened under the key.
    return RegNotifyChangeKeyValue(ToSystemKey(key), watchSubtree ? TRUE : FALSE, filter, ToSystemHandle(event),
                                   asynchronous ? TRUE : FALSE);
}

int32_t Platform_RegCloseKey(PlatformHandle key) { return RegCloseKey(ToSystemKey(key)); }
