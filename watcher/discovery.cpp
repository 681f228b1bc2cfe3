// Watch_FindPhone: the first present interface of the phone maker's class whose
// interface string begins with "Motorola Test Command" becomes the phone.
#include <cstring>

#include "core/library_state.h"
#include "link/usb_requests.h"
#include "watcher/watcher.h"

const PlatformGuid PHONE_INTERFACE_GUID = {
    0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}};

namespace {

constexpr uint32_t PRESENT_INTERFACES = PLATFORM_DIGCF_PRESENT | PLATFORM_DIGCF_DEVICEINTERFACE;

// Reads the interface string into stringArea and compares it with the match
// text. Only characters the request returned count, so text an earlier
// interface left in the area never makes a short string match.
bool IsCommandInterface(PlatformHandle handle) {
    uint32_t characters = 0;
    if (Usb_ReadInterfaceString(handle, INTERFACE_STRING_SELECTOR, libState.stringArea, &characters) != 0)
        return false;
    return characters >= COMMAND_INTERFACE_TEXT_LENGTH &&
           std::memcmp(libState.stringArea, COMMAND_INTERFACE_TEXT, COMMAND_INTERFACE_TEXT_LENGTH) == 0;
}

enum class Examined { Skipped, Matched, EndOfPass };

// One member of the set: read its record, open it, read its string.
Examined ExamineInterface(PlatformHandle set, uint32_t index) {
    PlatformInterfaceData data{};
    data.cbSize = PLATFORM_INTERFACE_DATA_SIZE;
    if (!Platform_EnumInterface(set, &PHONE_INTERFACE_GUID, index, &data)) return Examined::EndOfPass;

    uint32_t required = 0;
    if (!Platform_GetInterfaceDetail(set, &data, nullptr, 0, &required) &&
        Platform_GetLastError() != PLATFORM_ERROR_INSUFFICIENT_BUFFER)
        return Examined::EndOfPass;
    // A size that cannot hold the record's own size word is no size at all.
    if (required < PLATFORM_DETAIL_FIXED_SIZE) return Examined::EndOfPass;
    auto* record = static_cast<PlatformInterfaceDetail*>(Platform_GlobalAlloc(PLATFORM_GMEM_ZEROINIT, required));
    if (record == nullptr) return Examined::EndOfPass;

    record->cbSize = PLATFORM_DETAIL_FIXED_SIZE;
    if (!Platform_GetInterfaceDetail(set, &data, record, required, nullptr)) {
        Platform_GlobalFree(record);
        return Examined::Skipped;
    }
    const PlatformHandle handle = Platform_CreateFile(
        record->devicePath, PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
        PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE, PLATFORM_OPEN_EXISTING, 0, 0);
    if (handle == PLATFORM_NO_HANDLE) {
        Platform_GlobalFree(record);
        return Examined::Skipped;
    }
    if (!IsCommandInterface(handle)) {
        Platform_CloseHandle(handle);
        Platform_GlobalFree(record);
        return Examined::Skipped;
    }
    // Published in this order: the link status first, the handle last.
    libState.linkStatus = 1;
    libState.phoneRecord = record;
    libState.deviceHandle = handle;
    return Examined::Matched;
}

}  // namespace

void Watch_FindPhone() {
    const PlatformHandle set = Platform_GetClassInterfaces(&PHONE_INTERFACE_GUID, PRESENT_INTERFACES);
    if (set == PLATFORM_NO_HANDLE) return;
    for (uint32_t index = 0;; ++index) {
        libState.linkStatus = 0;
        if (ExamineInterface(set, index) != Examined::Skipped) break;
    }
    Platform_DestroyInterfaceSet(set);
}
