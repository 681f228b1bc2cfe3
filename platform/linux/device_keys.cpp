// The two registry keys the core reads, mapped onto udev:
//  - the serial device map (HARDWARE\DEVICEMAP\SERIALCOMM): its one value the
//    core asks for, "\Device\USBSER000", names the first Motorola modem's port
//    as COMn (serial_port.cpp);
//  - the phone's device-class key: the wait for a change under it returns when
//    the phone's interface goes away (a udev remove event for the interface or
//    its device, or the interface no longer in sysfs).
// The monitor is set up when the key is opened, so a removal between the open
// and the wait is not missed.
#include <libudev.h>
#include <poll.h>

#include <cstring>
#include <string>

#include "platform/linux/linux_backend.h"

namespace lnx {
namespace {

constexpr const char* SERIAL_MAP_KEY = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* FIRST_MODEM_VALUE = "\\Device\\USBSER000";
constexpr const char* PHONE_KEY_PREFIX =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{4e1e1e15-52d7-11d4-852d-00105aa6f80b}\\";
constexpr const char* PHONE_KEY_SUFFIX = "\\#\\Control";
// Every device path this backend lists for the phone's class is a sysfs path.
// In the key name its characters 0, 1 and 3 stand as '#'; they are restored
// from this prefix.
constexpr const char* SYSFS_PREFIX = "/sys/";
constexpr uint32_t REG_SZ = 1;
constexpr int PRESENCE_CHECK_MS = 1000;

class SerialMapKey : public Object {};

class PhoneKey : public Object {
public:
    ~PhoneKey() override {
        if (monitor != nullptr) udev_monitor_unref(monitor);
    }
    std::string interfacePath;
    struct udev_monitor* monitor = nullptr;
};

bool EqualsIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The interface's sysfs path from the key name; empty when the name is not a
// phone key this backend can have made.
std::string InterfacePathFromKey(const std::string& key) {
    const size_t prefixLength = std::strlen(PHONE_KEY_PREFIX);
    const size_t suffixLength = std::strlen(PHONE_KEY_SUFFIX);
    if (!StartsWithIgnoringCase(key, PHONE_KEY_PREFIX) || key.size() < prefixLength + suffixLength + 5 ||
        key.compare(key.size() - suffixLength, suffixLength, PHONE_KEY_SUFFIX) != 0)
        return {};
    std::string path = key.substr(prefixLength, key.size() - prefixLength - suffixLength);
    if (path[0] != '#' || path[1] != '#' || path[3] != '#' || path[2] != SYSFS_PREFIX[2]) return {};
    path[0] = SYSFS_PREFIX[0];
    path[1] = SYSFS_PREFIX[1];
    path[3] = SYSFS_PREFIX[3];
    return path;
}

bool InterfacePresent(const std::string& path) {
    struct udev_device* device = udev_device_new_from_syspath(Udev(), path.c_str());
    if (device == nullptr) return false;
    udev_device_unref(device);
    return true;
}

// A remove event for the interface or for a device above it.
bool RemovesInterface(struct udev_device* event, const std::string& interfacePath) {
    const char* action = udev_device_get_action(event);
    const char* path = udev_device_get_syspath(event);
    if (action == nullptr || path == nullptr || std::strcmp(action, "remove") != 0) return false;
    const std::string removed = path;
    return interfacePath == removed || interfacePath.rfind(removed + "/", 0) == 0;
}

int32_t OpenPhoneKey(const std::string& key, PlatformHandle* out) {
    const std::string interfacePath = InterfacePathFromKey(key);
    if (interfacePath.empty() || Udev() == nullptr) return ERROR_FILE_NOT_FOUND;
    auto phoneKey = std::make_shared<PhoneKey>();
    phoneKey->interfacePath = interfacePath;
    phoneKey->monitor = udev_monitor_new_from_netlink(Udev(), "udev");
    if (phoneKey->monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(phoneKey->monitor, "usb", nullptr) != 0 ||
        udev_monitor_enable_receiving(phoneKey->monitor) != 0)
        return ERROR_GEN_FAILURE;
    if (!InterfacePresent(interfacePath)) return ERROR_FILE_NOT_FOUND;
    *out = AddHandle(phoneKey);
    return 0;
}

}  // namespace
}  // namespace lnx

using namespace lnx;

int32_t Platform_RegOpenKey(PlatformHandle /*root*/, const char* path, uint32_t /*access*/, PlatformHandle* key) {
    GateScope gate;
    if (path == nullptr || key == nullptr) return ERROR_INVALID_PARAMETER;
    if (EqualsIgnoringCase(path, SERIAL_MAP_KEY)) {
        *key = AddHandle(std::make_shared<SerialMapKey>());
        return 0;
    }
    return OpenPhoneKey(path, key);
}

int32_t Platform_RegQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    GateScope gate;
    if (FindHandleOf<SerialMapKey>(key) == nullptr) return FindHandle(key) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
    if (name == nullptr || !EqualsIgnoringCase(name, FIRST_MODEM_VALUE)) return ERROR_FILE_NOT_FOUND;
    const std::string alias = FirstModemPortAlias();
    if (alias.empty()) return ERROR_FILE_NOT_FOUND;
    const uint32_t needed = static_cast<uint32_t>(alias.size() + 1);
    if (type != nullptr) *type = REG_SZ;
    if (size == nullptr) return data == nullptr ? 0 : ERROR_INVALID_PARAMETER;
    const uint32_t room = *size;
    *size = needed;
    if (data == nullptr) return 0;
    if (room < needed) return ERROR_MORE_DATA;
    std::memcpy(data, alias.c_str(), needed);
    return 0;
}

int32_t Platform_RegNotifyChange(PlatformHandle key, bool /*watchSubtree*/, uint32_t /*filter*/, PlatformHandle event,
                                 bool asynchronous) {
    GateScope gate;
    std::shared_ptr<PhoneKey> phoneKey = FindHandleOf<PhoneKey>(key);
    if (phoneKey == nullptr) return FindHandle(key) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    if (asynchronous || event != 0) return ERROR_INVALID_PARAMETER;
    pollfd watch{udev_monitor_get_fd(phoneKey->monitor), POLLIN, 0};
    // The presence check also ends the wait when events were lost.
    while (InterfacePresent(phoneKey->interfacePath)) {
        if (poll(&watch, 1, PRESENCE_CHECK_MS) <= 0) continue;
        struct udev_device* change = udev_monitor_receive_device(phoneKey->monitor);
        if (change == nullptr) continue;
        const bool removed = RemovesInterface(change, phoneKey->interfacePath);
        udev_device_unref(change);
        if (removed) break;
    }
    return 0;
}

int32_t Platform_RegCloseKey(PlatformHandle key) {
    GateScope gate;
    std::shared_ptr<Object> object = RemoveHandle(key);
    return object != nullptr ? 0 : ERROR_INVALID_HANDLE;
}
