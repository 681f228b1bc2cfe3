// Steering a phone that is attached as a disk or as a modem into command mode,
// and SetCOMPort.
#include <cstring>

#include "core/library_state.h"
#include "watcher/watcher.h"

const PlatformGuid GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

constexpr uint32_t PRESENT_INTERFACES = PLATFORM_DIGCF_PRESENT | PLATFORM_DIGCF_DEVICEINTERFACE;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint32_t DISK_SWITCH_TIMEOUT_S = 25;
constexpr uint8_t DISK_SWITCH_CDB[12] = {0xD6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0};
constexpr const char* DEVICE_NAMESPACE_PREFIX = "\\\\.\\";

// The vendor command to a disk: no data phase, 25 s.
PlatformScsiPassThroughDirect DiskSwitchRequest() {
    PlatformScsiPassThroughDirect request{};
    request.length = sizeof request;
    request.cdbLength = sizeof DISK_SWITCH_CDB;
    request.senseInfoLength = 0;
    request.dataIn = SCSI_IOCTL_DATA_IN;
    request.dataTransferLength = 0;
    request.timeOutValue = DISK_SWITCH_TIMEOUT_S;
    request.dataBuffer = nullptr;
    request.senseInfoOffset = 0;
    std::memcpy(request.cdb, DISK_SWITCH_CDB, sizeof DISK_SWITCH_CDB);
    return request;
}

// The watcher's working copy: the system may write into it, and every request
// goes out again with the values above.
PlatformScsiPassThroughDirect diskSwitchRequest;

// Reads the detail record of member `index`; null when it cannot be had. A disk
// whose record cannot be read is passed over, so that one odd disk does not keep
// the phone's disk from being switched.
PlatformInterfaceDetail* ReadDiskRecord(PlatformHandle set, PlatformInterfaceData* data) {
    uint32_t required = 0;
    if (!Platform_GetInterfaceDetail(set, data, nullptr, 0, &required) &&
        Platform_GetLastError() != PLATFORM_ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    if (required < PLATFORM_DETAIL_FIXED_SIZE) return nullptr;
    auto* record = static_cast<PlatformInterfaceDetail*>(Platform_GlobalAlloc(PLATFORM_GMEM_ZEROINIT, required));
    if (record == nullptr) return nullptr;
    record->cbSize = PLATFORM_DETAIL_FIXED_SIZE;
    if (!Platform_GetInterfaceDetail(set, data, record, required, nullptr)) {
        Platform_GlobalFree(record);
        return nullptr;
    }
    return record;
}

void SwitchDisk(const char* devicePath) {
    if (Platform_FindTextIgnoringCase(devicePath, DISK_MATCH_TEXT) == nullptr) return;
    const PlatformHandle disk = Platform_CreateFile(
        devicePath, PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE, PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE,
        PLATFORM_OPEN_EXISTING, PLATFORM_FILE_FLAG_NO_BUFFERING, 0);
    if (disk == PLATFORM_NO_HANDLE) return;
    diskSwitchRequest = DiskSwitchRequest();
    uint32_t returned = 0;
    // Synchronous; the outcome is not looked at.
    Platform_DeviceIoControl(disk, PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT, &diskSwitchRequest,
                             sizeof diskSwitchRequest, &diskSwitchRequest, sizeof diskSwitchRequest, &returned,
                             nullptr);
    Platform_CloseHandle(disk);
}

// "COM" and a number, alone or after "\\.\" (any letter case): a name that can
// only designate a serial device, never an ordinary file.
bool IsSerialDeviceName(const char* name) {
    if (std::strncmp(name, DEVICE_NAMESPACE_PREFIX, std::strlen(DEVICE_NAMESPACE_PREFIX)) == 0)
        name += std::strlen(DEVICE_NAMESPACE_PREFIX);
    if (Platform_FindTextIgnoringCase(name, "COM") != name) return false;
    const char* digits = name + 3;
    if (*digits == '\0') return false;
    for (const char* at = digits; *at != '\0'; ++at)
        if (*at < '0' || *at > '9') return false;
    return true;
}

// The port is opened with CREATE_NEW, which Windows' serial drivers take for a
// port that exists. A system that refuses it because the port exists (Wine:
// ERROR_FILE_EXISTS) gets the disposition documented for communications
// resources, OPEN_EXISTING, so that the command still reaches the port. Only for
// a serial device's name: an ordinary file that happens to exist under the name
// given to SetCOMPort is never opened and written over.
PlatformHandle OpenModemPort(const char* name) {
    constexpr uint32_t access = PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE;
    const PlatformHandle port = Platform_CreateFile(name, access, 0, PLATFORM_CREATE_NEW, 0, PLATFORM_NO_HANDLE);
    if (port != PLATFORM_NO_HANDLE || Platform_GetLastError() != PLATFORM_ERROR_FILE_EXISTS ||
        !IsSerialDeviceName(name))
        return port;
    return Platform_CreateFile(name, access, 0, PLATFORM_OPEN_EXISTING, 0, PLATFORM_NO_HANDLE);
}

}  // namespace

void Watch_SwitchDisks() {
    const PlatformHandle set = Platform_GetClassInterfaces(&GUID_DEVINTERFACE_DISK, PRESENT_INTERFACES);
    if (set == PLATFORM_NO_HANDLE) return;
    for (uint32_t index = 0;; ++index) {
        PlatformInterfaceData data{};
        data.cbSize = PLATFORM_INTERFACE_DATA_SIZE;
        if (!Platform_EnumInterface(set, &GUID_DEVINTERFACE_DISK, index, &data)) break;
        PlatformInterfaceDetail* record = ReadDiskRecord(set, &data);
        if (record == nullptr) continue;
        SwitchDisk(record->devicePath);
        Platform_GlobalFree(record);
    }
    Platform_DestroyInterfaceSet(set);
}

int32_t Watch_LookupComPort() {
    char name[COM_PORT_NAME_SIZE] = {};
    PlatformHandle key = PLATFORM_NO_HANDLE;
    if (Platform_RegOpenKey(PLATFORM_HKEY_LOCAL_MACHINE, SERIAL_MAP_KEY, PLATFORM_KEY_READ, &key) == 0) {
        uint32_t type = 0;
        uint32_t size = COM_PORT_NAME_SIZE;
        // A value that is absent or does not fit leaves no name.
        if (Platform_RegQueryValue(key, SERIAL_MAP_VALUE, &type, reinterpret_cast<uint8_t*>(name), &size) != 0)
            std::memset(name, 0, sizeof name);
        Platform_RegCloseKey(key);
    }
    ComPortName_Write(name, COM_PORT_NAME_SIZE);
    return std::memcmp(name, "COM", 3) == 0 ? 0 : -1;
}

int32_t Watch_SendModeCommand() {
    // The name, ended within the area whatever the registry or the application put there.
    char name[COM_PORT_NAME_SIZE + 1];
    ComPortName_Read(name);
    name[COM_PORT_NAME_SIZE] = '\0';
    const PlatformHandle port = OpenModemPort(name);
    if (port == PLATFORM_NO_HANDLE) return -1;
    const char* text = libState.cardModeRequested == 1 ? MODE_COMMAND_TO_CARD_MODE : MODE_COMMAND_TO_COMMAND_MODE;
    uint32_t written = 0;
    const bool ok = Platform_WriteFile(port, text, MODE_COMMAND_LENGTH, &written);
    Platform_CloseHandle(port);
    return ok ? 0 : -1;
}

// A name that does not fit comPortName with its terminator is refused and the
// setting kept: a name cut short could name another port.
extern "C" CORVANE_API void CORVANE_CALL SetCOMPort(const char* name) {
    if (name == nullptr) {
        libState.comOverride = 0;
        return;
    }
    const uint32_t length = Platform_TextLength(name);
    if (length >= COM_PORT_NAME_SIZE) return;
    libState.comOverride = 1;
    ComPortName_Write(name, length + 1);
}
