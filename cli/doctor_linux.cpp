// corvane doctor on Linux. It reads udev's view of the phone and the process
// table; it opens nothing and changes nothing.
//
// What it looks for, per Motorola device (USB vendor 0x22b8):
//  - command mode: the interface whose string begins with "Motorola Test
//    Command"; the user's access to its device node; a program that holds the
//    interface (claimed through usbfs) or a kernel driver bound to it;
//  - modem mode: the cdc_acm port; the user's access to it; ModemManager (or
//    another program) holding it, and whether ModemManager was told to leave
//    the phone alone;
//  - memory-card mode: the phone's disk; whether this user may send it the
//    vendor command that brings the phone back (the kernel allows vendor SCSI
//    commands only with CAP_SYS_RAWIO).
#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/doctor.h"

namespace {

constexpr const char* MOTOROLA_VENDOR = "22b8";
constexpr const char* COMMAND_INTERFACE_TEXT = "Motorola Test Command";
constexpr int CAP_SYS_RAWIO_BIT = 17;
constexpr const char* RULES_HINT = "install the udev rules (see docs/linux.md: \"Access without root\")";

struct Report {
    std::FILE* out;
    int problems = 0;
    std::string bus;  // the USB bus of the (last) phone seen, for usbmon

    void ok(const std::string& text) { std::fprintf(out, "ok:      %s\n", text.c_str()); }
    void note(const std::string& text) { std::fprintf(out, "note:    %s\n", text.c_str()); }
    void problem(const std::string& text, const std::string& fix) {
        ++problems;
        std::fprintf(out, "problem: %s\n   fix:  %s\n", text.c_str(), fix.c_str());
    }
};

std::string Text(const char* value) { return value != nullptr ? value : ""; }

std::string Attribute(struct udev_device* device, const char* name) {
    std::string value = Text(udev_device_get_sysattr_value(device, name));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

// A process that has the node open: its command name and id.
struct Holder {
    std::string name;
    int pid;
};

// The same node, or another node of the same device.
bool SameFile(const struct stat& a, const struct stat& b) {
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    const bool devices = S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode);
    return devices && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
}

std::string ProcessName(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The processes (other than this one) that hold `node` open. Processes of
// other users are not visible without privileges; they are simply not listed.
std::vector<Holder> HoldersOf(const std::string& node) {
    std::vector<Holder> holders;
    struct stat target;
    if (stat(node.c_str(), &target) != 0) return holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) continue;
        while (dirent* fd = readdir(fds)) {
            struct stat opened;
            if (fd->d_name[0] == '.' || stat((fdDir + "/" + fd->d_name).c_str(), &opened) != 0) continue;
            if (SameFile(opened, target)) {
                holders.push_back({ProcessName(pid), pid});
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return holders;
}

bool ProcessRunning(const char* name) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid > 0 && ProcessName(pid) == name) found = true;
    }
    closedir(proc);
    return found;
}

bool HasRawIo() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const unsigned long long capabilities = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (capabilities >> CAP_SYS_RAWIO_BIT) & 1u;
    }
    return false;
}

std::string HolderList(const std::vector<Holder>& holders) {
    std::string list;
    for (auto& h : holders) list += (list.empty() ? "" : ", ") + h.name + " (pid " + std::to_string(h.pid) + ")";
    return list;
}

// The user's read and write access to a device node.
bool CheckAccess(Report& report, const std::string& what, const std::string& node) {
    if (node.empty()) return true;
    if (access(node.c_str(), R_OK | W_OK) == 0) return true;
    report.problem("permission denied on " + node + " (" + what + ")",
                   RULES_HINT + std::string(", then unplug and reconnect the phone"));
    return false;
}

// Calls `visit` for each child device of `parent` in a subsystem.
template <class Visit>
void ForEachChild(struct udev* udev, struct udev_device* parent, const char* subsystem, Visit visit) {
    struct udev_enumerate* enumerate = udev_enumerate_new(udev);
    udev_enumerate_add_match_parent(enumerate, parent);
    if (subsystem != nullptr) udev_enumerate_add_match_subsystem(enumerate, subsystem);
    udev_enumerate_scan_devices(enumerate);
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        struct udev_device* child = udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
        if (child == nullptr) continue;
        visit(child);
        udev_device_unref(child);
    }
    udev_enumerate_unref(enumerate);
}

void CheckCommandInterface(Report& report, struct udev_device* device, struct udev_device* interface) {
    const std::string node = Text(udev_device_get_devnode(device));
    const std::string number = Attribute(interface, "bInterfaceNumber");
    report.ok("the phone is in command mode (interface " + number + ", " + Text(udev_device_get_sysname(interface)) + ")");
    if (!CheckAccess(report, "the phone's USB device", node)) return;
    const std::string driver = Text(udev_device_get_driver(interface));
    if (driver == "usbfs") {
        const std::vector<Holder> holders = HoldersOf(node);
        report.problem("another program has claimed the command interface" +
                           (holders.empty() ? std::string() : ": " + HolderList(holders)),
                       "close that program (only one program at a time can talk to the phone)");
    } else if (!driver.empty()) {
        report.note("the kernel driver " + driver + " is bound to the command interface; Corvane detaches it when "
                    "it opens the phone and gives it back afterwards");
    }
}

void CheckModemPort(Report& report, struct udev_device* device, struct udev_device* tty) {
    const std::string node = Text(udev_device_get_devnode(tty));
    report.ok("the phone is in modem mode (" + node + "); Corvane switches it to command mode with at+mode=8");
    CheckAccess(report, "the phone's modem port", node);
    const std::vector<Holder> holders = HoldersOf(node);
    std::vector<Holder> modemManager, others;
    for (auto& h : holders) (h.name == "ModemManager" ? modemManager : others).push_back(h);
    if (!modemManager.empty())
        report.problem("ModemManager holds " + node, RULES_HINT + std::string(" (they tell ModemManager to leave the phone alone), or stop ModemManager"));
    if (!others.empty()) report.problem("another program holds " + node + ": " + HolderList(others), "close that program");
    const bool ignored = Text(udev_device_get_property_value(tty, "ID_MM_DEVICE_IGNORE")) == "1" ||
                         Text(udev_device_get_property_value(device, "ID_MM_DEVICE_IGNORE")) == "1";
    if (modemManager.empty() && !ignored && ProcessRunning("ModemManager"))
        report.problem("ModemManager is running and may take the phone's modem port", RULES_HINT);
}

void CheckDisk(Report& report, struct udev_device* disk) {
    const std::string node = Text(udev_device_get_devnode(disk));
    report.note("the phone is in memory-card (mass-storage) mode (" + node +
                "): the memory card keeps it there until it is sent back to command mode");
    const bool mayOpen = access(node.c_str(), R_OK | W_OK) == 0;
    if (mayOpen && HasRawIo()) {
        report.ok("this user may send the disk the vendor command that brings the phone back");
        return;
    }
    report.problem("the phone stays in mass-storage mode: sending " + node +
                       " the vendor command that switches it back needs write access to the disk and CAP_SYS_RAWIO",
                   "eject the card's disk (udisksctl power-off -b " + node +
                       "), or take the memory card out and reconnect the phone");
}

// One Motorola USB device: what mode it shows and what stands in the way.
void CheckDevice(Report& report, struct udev* udev, struct udev_device* device) {
    std::string name = Attribute(device, "manufacturer");
    const std::string product = Attribute(device, "product");
    if (!product.empty()) name += (name.empty() ? "" : " ") + product;
    report.ok("Motorola device " + Attribute(device, "idVendor") + ":" + Attribute(device, "idProduct") + " at " +
              Text(udev_device_get_devnode(device)) + (name.empty() ? "" : " (" + name + ")"));
    bool recognised = false;
    ForEachChild(udev, device, "usb", [&](struct udev_device* interface) {
        if (Text(udev_device_get_devtype(interface)) != "usb_interface") return;
        if (Attribute(interface, "interface").rfind(COMMAND_INTERFACE_TEXT, 0) != 0) return;
        recognised = true;
        CheckCommandInterface(report, device, interface);
    });
    ForEachChild(udev, device, "tty", [&](struct udev_device* tty) {
        if (Text(udev_device_get_sysname(tty)).rfind("ttyACM", 0) != 0) return;
        recognised = true;
        CheckModemPort(report, device, tty);
    });
    ForEachChild(udev, device, "block", [&](struct udev_device* disk) {
        if (Text(udev_device_get_devtype(disk)) != "disk") return;
        recognised = true;
        CheckDisk(report, disk);
    });
    if (!recognised) {
        // The interface strings may not be cached in sysfs; the user's access
        // to the device is still worth knowing.
        report.note("no command interface, modem port or disk is listed for this device");
        CheckAccess(report, "the phone's USB device", Text(udev_device_get_devnode(device)));
    }
}

// How to show us what the phone really said when something still goes wrong.
void CaptureAdvice(const Report& report) {
    const std::string usbmon = "usbmon" + (report.bus.empty() ? std::string("N (N: the phone's bus, as lsusb shows it)")
                                                               : report.bus);
    std::fprintf(report.out,
                 "\nif the phone still misbehaves, capture what it says and send us the capture:\n"
                 "  with the library:  CORVANE_CAPTURE=phone.pcapng corvane COMMAND...\n"
                 "                     (every exchange with the phone is appended to phone.pcapng)\n"
                 "  or with usbmon:    sudo modprobe usbmon; capture interface %s in Wireshark,\n"
                 "                     or: sudo tcpdump -i %s -w phone.pcap\n"
                 "  send: the capture, the command you ran and its output, and this report.\n"
                 "  open it in Wireshark with packaging/wireshark/corvane-p2k.lua; corvane replay CAPTURE\n"
                 "  plays it back against the virtual phone.\n",
                 usbmon.c_str(), usbmon.c_str());
}

}  // namespace

int Doctor_Run(std::FILE* out) {
    Report report{out};
    struct udev* udev = udev_new();
    if (udev == nullptr) {
        report.problem("udev is not available", "run corvane on a system with udev (systemd-udevd or eudev)");
        CaptureAdvice(report);
        return 1;
    }
    struct udev_enumerate* enumerate = udev_enumerate_new(udev);
    udev_enumerate_add_match_subsystem(enumerate, "usb");
    udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
    udev_enumerate_add_match_sysattr(enumerate, "idVendor", MOTOROLA_VENDOR);
    udev_enumerate_scan_devices(enumerate);
    int devices = 0;
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        struct udev_device* device = udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        ++devices;
        report.bus = Text(udev_device_get_sysattr_value(device, "busnum"));
        CheckDevice(report, udev, device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(udev);
    if (devices == 0)
        report.problem("no Motorola phone (USB vendor 22b8) is seen on the USB bus",
                       "connect the phone with a data cable (not a charge-only one) and unlock it; lsusb should list 22b8");
    if (report.problems == 0) std::fprintf(out, "nothing stands between you and the phone\n");
    CaptureAdvice(report);
    return report.problems == 0 ? 0 : 1;
}
