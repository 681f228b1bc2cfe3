// Lists of present device interfaces, from udev (sysfs):
//  - the phone maker's class: every USB interface of a device with Motorola's
//    vendor id 0x22b8; its device path is the interface's sysfs path, stable
//    for as long as the phone stays on the same port;
//  - disks: every block device of type disk; its device path is its
//    /dev/disk/by-id name, the one holding "motorola" when there is one.
// A set is a snapshot taken when it is made, in a stable order.
#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/linux_backend.h"

namespace lnx {
namespace {

class InterfaceSet : public Object {
public:
    std::vector<std::string> paths;
};

struct Listed {
    std::string sortKey;
    std::string path;
};

std::string Attribute(struct udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

uint16_t HexAttribute(struct udev_device* device, const char* name) {
    return static_cast<uint16_t>(std::strtoul(Attribute(device, name).c_str(), nullptr, 16));
}

// Calls `visit` for each device of the subsystem (and device type, if given).
template <class Visit>
void ForEachDevice(const char* subsystem, const char* devtype, Visit visit) {
    struct udev* context = Udev();
    if (context == nullptr) return;
    struct udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate == nullptr) return;
    udev_enumerate_add_match_subsystem(enumerate, subsystem);
    if (devtype != nullptr) udev_enumerate_add_match_property(enumerate, "DEVTYPE", devtype);
    udev_enumerate_scan_devices(enumerate);
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        struct udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        visit(device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
}

// Interfaces in the order of their device, then of their number (sysfs names
// sort "1.10" before "1.8", so the number is compared as a number).
std::vector<std::string> PhoneInterfacePaths() {
    std::vector<Listed> listed;
    ForEachDevice("usb", "usb_interface", [&](struct udev_device* interface) {
        struct udev_device* device = udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
        if (device == nullptr || HexAttribute(device, "idVendor") != MOTOROLA_VENDOR_ID) return;
        char number[8];
        std::snprintf(number, sizeof number, "%03u", HexAttribute(interface, "bInterfaceNumber"));
        listed.push_back({std::string(udev_device_get_syspath(device)) + "/" + number,
                          udev_device_get_syspath(interface)});
    });
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.sortKey < b.sortKey; });
    std::vector<std::string> paths;
    for (auto& l : listed) paths.push_back(l.path);
    return paths;
}

}  // namespace

// The /dev/disk/by-id names of a block device, from udev's DEVLINKS.
std::vector<std::string> DiskIdNames(struct udev_device* disk) {
    std::vector<std::string> names;
    const char* links = udev_device_get_property_value(disk, "DEVLINKS");
    std::istringstream words(links != nullptr ? links : "");
    for (std::string link; words >> link;)
        if (link.rfind("/dev/disk/by-id/", 0) == 0) names.push_back(link);
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(disk)) {
        const std::string link = udev_list_entry_get_name(entry);
        if (link.rfind("/dev/disk/by-id/", 0) == 0 && std::find(names.begin(), names.end(), link) == names.end())
            names.push_back(link);
    }
    return names;
}

// The name a disk is listed by: its by-id name holding "motorola" if it has
// one, else its first by-id name, else its device node.
std::string DiskPath(struct udev_device* disk) {
    const std::vector<std::string> names = DiskIdNames(disk);
    for (auto& name : names)
        if (ContainsIgnoringCase(name, "motorola")) return name;
    if (!names.empty()) return names.front();
    const char* node = udev_device_get_devnode(disk);
    return node != nullptr ? node : "";
}

namespace {

std::vector<std::string> DiskPaths() {
    std::vector<Listed> listed;
    ForEachDevice("block", "disk", [&](struct udev_device* disk) {
        const std::string path = DiskPath(disk);
        if (!path.empty()) listed.push_back({udev_device_get_syspath(disk), path});
    });
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.sortKey < b.sortKey; });
    std::vector<std::string> paths;
    for (auto& l : listed) paths.push_back(l.path);
    return paths;
}

}  // namespace
}  // namespace lnx

using namespace lnx;

PlatformHandle Platform_GetClassInterfaces(const PlatformGuid* classGuid, uint32_t /*flags*/) {
    GateScope gate;
    if (Udev() == nullptr) {
        SetLastError(ERROR_GEN_FAILURE);
        return PLATFORM_NO_HANDLE;
    }
    auto set = std::make_shared<InterfaceSet>();
    // Another class has no members here.
    if (IsPhoneInterfaceClass(classGuid)) set->paths = PhoneInterfacePaths();
    if (IsDiskClass(classGuid)) set->paths = DiskPaths();
    return AddHandle(set);
}

bool Platform_EnumInterface(PlatformHandle handle, const PlatformGuid* classGuid, uint32_t index,
                            PlatformInterfaceData* data) {
    GateScope gate;
    std::shared_ptr<InterfaceSet> set = FindHandleOf<InterfaceSet>(handle);
    if (set == nullptr || data == nullptr || data->cbSize != PLATFORM_INTERFACE_DATA_SIZE) {
        SetLastError(set == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    if (index >= set->paths.size()) {
        SetLastError(259);  // no more items
        return false;
    }
    if (classGuid != nullptr) data->interfaceClassGuid = *classGuid;
    data->flags = 1;  // active
    data->reserved = index;
    return true;
}

bool Platform_GetInterfaceDetail(PlatformHandle handle, PlatformInterfaceData* data,
                                 PlatformInterfaceDetail* record, uint32_t size, uint32_t* requiredSize) {
    GateScope gate;
    std::shared_ptr<InterfaceSet> set = FindHandleOf<InterfaceSet>(handle);
    if (set == nullptr || data == nullptr || data->reserved >= set->paths.size()) {
        SetLastError(set == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string& path = set->paths[data->reserved];
    const uint32_t needed = static_cast<uint32_t>(PLATFORM_DETAIL_PATH_OFFSET + path.size() + 1);
    if (requiredSize != nullptr) *requiredSize = needed;
    if (record == nullptr || size < needed) {
        SetLastError(PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (record->cbSize != PLATFORM_DETAIL_FIXED_SIZE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::memcpy(record->devicePath, path.c_str(), path.size() + 1);
    return true;
}

void Platform_DestroyInterfaceSet(PlatformHandle handle) {
    GateScope gate;
    RemoveHandle(handle);
}
