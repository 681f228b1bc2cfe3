/*
 * Emulates the phone's USB side under umockdev, answering ioctls on the usbfs, disk and modem
 * nodes in place of the kernel and writing device, interface, tty and block records into a testbed
 * for each mode the phone shows. A control URB is answered while it is being submitted:
 * answerControl serves string descriptors from the interface list and hands vendor requests to the
 * phone member. The URB then waits in completed_ until the library reaps it, while URBs held back
 * wait in pending_ until they are discarded, failed or retired. One mutex guards this shared state
 * and a timer list that its own thread runs. retire must succeed before destruction, or the
 * process aborts.
 */
#include "emulated_phone.h"

// <sys/ioctl.h> before <linux/usbdevice_fs.h>: the latter needs its macros.
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <scsi/sg.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t VENDOR = 0x22b8;
constexpr uint16_t COMMAND_MODE_PRODUCT = 0x4902;
constexpr uint16_t MODEM_PRODUCT = 0x3802;
constexpr uint16_t CARD_PRODUCT = 0x4903;
constexpr uint8_t DESCRIPTOR_STRING = 3;
constexpr uint8_t REQUEST_GET_DESCRIPTOR = 6;
// These masks pick the type and recipient fields of the USB bmRequestType byte; the direction bit
// (0x80) is tested inline where it is needed.
constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t TYPE_VENDOR = 0x40;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr uint8_t RECIPIENT_INTERFACE = 1;
constexpr uint16_t LANGUAGE_US = 0x0409;
// How long the destructor lets the library reap completed URBs before giving up and aborting.
constexpr int RETIRE_TIMEOUT_MS = 5000;

std::string Hex(const std::vector<uint8_t>& bytes) {
    // Writes each byte as two lowercase hex digits, so {0x12, 0x01} becomes "1201"; the three-byte
    // buffer holds two digits and the terminator.
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// Records name devices by their path below /sys.
void Add(UMockdevTestbed* testbed, std::string record) {
    const std::string sys = "P: /sys/";
    // Removes "/sys" after the "P: " prefix, so "P: /sys/devices/x" is added as "P: /devices/x". A
    // record that cannot be added aborts the process, because no test can run without its device.
    if (record.rfind(sys, 0) == 0) record.erase(3, 4);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "emulated phone: cannot add device: %s\n", error ? error->message : "?");
        if (error) g_error_free(error);
        std::abort();
    }
}

std::string UsbDeviceRecord(const char* syspath, uint16_t product, const std::vector<uint8_t>& descriptors) {
    char record[1024];
    // Fixed bus 1, device 2 in every mode. The "A:" lines end in an escaped \n, so the attribute
    // files end in a newline, and the "H:" line carries the binary descriptors as hex.
    std::snprintf(record, sizeof record,
                  "P: %s\n"
                  "N: bus/usb/001/002\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DRIVER=usb\n"
                  "E: BUSNUM=001\n"
                  "E: DEVNUM=002\n"
                  "E: DEVNAME=/dev/bus/usb/001/002\n"
                  "E: PRODUCT=%x/%x/1\n"
                  "A: idVendor=%04x\\n\n"
                  "A: idProduct=%04x\\n\n"
                  "A: busnum=1\\n\n"
                  "A: devnum=2\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: speed=480\\n\n"
                  "A: manufacturer=Motorola Inc.\\n\n"
                  "H: descriptors=%s\n",
                  syspath, VENDOR, product, VENDOR, product, Hex(descriptors).c_str());
    return record;
}

std::string InterfaceRecord(const std::string& syspath, int number, int interfaceClass, const std::string& driver,
                            const std::string& text = "") {
    // The class goes both into INTERFACE and bInterfaceClass, and the number is written as two hex
    // digits, so interface 10 reads "0a". An empty text adds no interface attribute, and an empty
    // driver adds neither DRIVER nor the driver link.
    std::string record = "P: " + syspath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    // The kernel's copy of the interface string.
    if (!text.empty()) record += "A: interface=" + text + "\\n\n";
    char line[128];
    std::snprintf(line, sizeof line, "E: INTERFACE=%d/0/0\nA: bInterfaceNumber=%02x\\n\nA: bInterfaceClass=%02x\\n\n",
                  interfaceClass, number, interfaceClass);
    record += line;
    if (!driver.empty()) record += "E: DRIVER=" + driver + "\nL: driver=../../../../../../bus/usb/drivers/" + driver + "\n";
    return record;
}

// Device descriptor, then one configuration with the given interfaces.
std::vector<uint8_t> Descriptors(uint16_t product, const std::vector<std::pair<int, int>>& interfaces) {
    // Follows the standard USB layout: an 18-byte device descriptor with vendor and product stored
    // low byte first and one configuration.
    std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64,
                              VENDOR & 0xff, VENDOR >> 8, static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
                              0x00, 0x01, 0, 0, 0, 1};
    // A 9-byte configuration header plus 9 bytes for each interface; three interfaces give 36,
    // stored low byte first.
    const size_t total = 9 + 9 * interfaces.size();
    const std::vector<uint8_t> config = {9, 2, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                                         static_cast<uint8_t>(interfaces.size()), 1, 0, 0xc0, 0xfa};
    d.insert(d.end(), config.begin(), config.end());
    for (auto [number, stringIndex] : interfaces) {
        // Each interface is vendor-specific (class 0xff) and carries the string index it was
        // given; index 0 means it has no string.
        const std::vector<uint8_t> interface = {9, 4, static_cast<uint8_t>(number), 0, 0, 0xff, 0, 0,
                                                static_cast<uint8_t>(stringIndex)};
        d.insert(d.end(), interface.begin(), interface.end());
    }
    return d;
}

}  // namespace

std::vector<EmulatedInterface> EmulatedPhone::DefaultInterfaces() {
    return {{6, "Motorola Test Data", "", false},
            {8, "Motorola Accessory Interface", "", false},
            {kCommandInterface, "Motorola Test Command", "", false}};
}

EmulatedPhone::EmulatedPhone(std::vector<EmulatedInterface> interfaces) : interfaces_(std::move(interfaces)) {
    // The backend directs interface requests to the interface it opened.
    phone.setCommandInterface(kCommandInterface);
    for (auto& i : interfaces_)
        if (!i.driver.empty()) drivers_[i.number] = i.driver;
    testbed_ = umockdev_testbed_new();
    usbHandler_ = umockdev_ioctl_base_new();
    g_signal_connect(usbHandler_, "handle-ioctl", G_CALLBACK(HandleUsbIoctl), this);
    diskHandler_ = umockdev_ioctl_base_new();
    g_signal_connect(diskHandler_, "handle-ioctl", G_CALLBACK(HandleDiskIoctl), this);
    modemHandler_ = umockdev_ioctl_base_new();
    g_signal_connect(modemHandler_, "handle-ioctl", G_CALLBACK(HandleModemIoctl), this);
    // The disk handler is attached here and again by addMemoryCardMode, because removeShown
    // detaches it.
    umockdev_testbed_attach_ioctl(testbed_, kDiskNode, diskHandler_, nullptr);
    // The timer thread is running before the phone is attached as the host.
    timerThread_ = std::thread([this] { timerLoop(); });
    VirtualPhone::Timings timings;
    timings.goAwayMs = 20;
    timings.reenumerateMs = 100;
    timings.restartMs = 200;
    phone.setTimings(timings);
    phone.attachHost(this);
}

EmulatedPhone::~EmulatedPhone() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set and announced under the mutex, so timerLoop wakes from whichever wait it
        // is in, sees it and exits. The join comes before the phone is detached, so no timer
        // action runs after that.
        stopping_ = true;
        changed_.notify_all();
    }
    timerThread_.join();
    phone.attachHost(nullptr);
    // umockdev's worker calls the node's handler with this object for as long
    // as the library issues ioctls on the node; destroying it under a URB the
    // library has yet to reap would hand back a released record.
    if (!retire(RETIRE_TIMEOUT_MS)) {
        std::fprintf(stderr, "emulated phone: the library still has URBs on the bus; kept for the process's life\n");
        std::fflush(stderr);
        std::abort();
    }
    std::lock_guard lock(mutex_);
    // Drops whatever references the two URB lists still hold, then the handlers and the testbed.
    for (auto* urb : pending_) g_object_unref(urb);
    for (auto* urb : completed_) g_object_unref(urb);
    g_object_unref(usbHandler_);
    g_object_unref(diskHandler_);
    g_object_unref(modemHandler_);
    g_object_unref(testbed_);
}

uint64_t EmulatedPhone::nowMs() {
    using namespace std::chrono;
    // Uses the steady clock, so due times and deadlines do not move when the wall clock is set.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void EmulatedPhone::schedule(uint32_t delayMs, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    // Stores an absolute due time. The notification makes timerLoop recompute its wait in case
    // this timer is earlier than the one it waits for.
    timers_.push_back({nowMs() + delayMs, std::move(action)});
    changed_.notify_all();
}

void EmulatedPhone::timerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Picks the earliest due timer; among timers with equal due times, min_element returns the
        // first one added.
        auto due = std::min_element(timers_.begin(), timers_.end(),
                                    [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (due == timers_.end()) {
            changed_.wait(lock);
            continue;
        }
        if (due->due > nowMs()) {
            // After any wake the loop looks again, because timers may have been added or the stop
            // flag set during the wait.
            changed_.wait_for(lock, std::chrono::milliseconds(due->due - nowMs()));
            continue;
        }
        std::function<void()> action = std::move(due->action);
        timers_.erase(due);
        // The action runs without the mutex, so it may call members that lock it, which a
        // non-recursive std::mutex would otherwise deadlock.
        lock.unlock();
        action();
        lock.lock();
    }
}

void EmulatedPhone::exclusively(const std::function<void()>& action) {
    // Runs the action under the mutex, so it must not call members that lock it.
    std::lock_guard lock(mutex_);
    action();
}

std::string EmulatedPhone::interfaceSyspath(int number) const {
    // For example, 10 gives kDeviceSyspath followed by "/1-1:1.10".
    return std::string(kDeviceSyspath) + "/1-1:1." + std::to_string(number);
}

std::string EmulatedPhone::nodeFile(const std::string& node) const {
    // The testbed keeps its /dev files under its own root, so a node path is joined to that root.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string file = std::string(root) + node;
    g_free(root);
    return file;
}

void EmulatedPhone::present(PhoneMode mode) {
    std::lock_guard lock(mutex_);
    // Once retired, the phone can no longer appear. A mode without a case below leaves nothing
    // shown, so the phone is absent.
    if (retired_) return;
    removeShown();
    switch (mode) {
        case PhoneMode::Command: addCommandMode(); break;
        case PhoneMode::Modem: addModemMode(); break;
        case PhoneMode::MemoryCard: addMemoryCardMode(); break;
        default: break;
    }
}

void EmulatedPhone::removeShown() {
    if (shown_.empty()) return;
    // Remove events go out in the reverse of the order the records were added, children before
    // their parents, and only then are the records deleted in the same order.
    for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
    for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) umockdev_testbed_remove_device(testbed_, it->c_str());
    shown_.clear();
    umockdev_testbed_detach_ioctl(testbed_, kDiskNode, nullptr);
    umockdev_testbed_detach_ioctl(testbed_, kModemNode, nullptr);
    // What was in flight ends as on a disconnect.
    failPending(ENODEV);
    unplugged_ = true;
    claimed_.clear();
    modemFd_ = -1;
}

// The usbfs node's handler is attached with the first device and stays: an
// open of a removed device can still reap what completed before the removal.
void EmulatedPhone::attachUsbNode() {
    // Attached once only. Later mode changes reuse the handler, and only retire detaches it.
    if (usbAttached_) return;
    umockdev_testbed_attach_ioctl(testbed_, kUsbNode, usbHandler_, nullptr);
    usbAttached_ = true;
}

void EmulatedPhone::addCommandMode() {
    attachUsbNode();
    unplugged_ = false;
    std::vector<std::pair<int, int>> numbers;
    // Interface i gets string index i + 1, matching stringDescriptor, which serves index n from
    // interfaces_[n - 1] and keeps index 0 for the language list.
    for (size_t i = 0; i < interfaces_.size(); ++i) numbers.push_back({interfaces_[i].number, static_cast<int>(i) + 1});
    Add(testbed_, UsbDeviceRecord(kDeviceSyspath, COMMAND_MODE_PRODUCT, Descriptors(COMMAND_MODE_PRODUCT, numbers)));
    shown_.push_back(kDeviceSyspath);
    for (auto& i : interfaces_) {
        Add(testbed_, InterfaceRecord(interfaceSyspath(i.number), i.number, 0xff, i.driver, i.text));
        shown_.push_back(interfaceSyspath(i.number));
    }
}

void EmulatedPhone::addModemMode() {
    attachUsbNode();
    unplugged_ = false;
    // A single interface 0 with no string, of class 2 and bound to cdc_acm, with a tty child that
    // stands for the port.
    Add(testbed_, UsbDeviceRecord(kDeviceSyspath, MODEM_PRODUCT, Descriptors(MODEM_PRODUCT, {{0, 0}})));
    shown_.push_back(kDeviceSyspath);
    const std::string interface = interfaceSyspath(0);
    Add(testbed_, InterfaceRecord(interface, 0, 2, "cdc_acm"));
    shown_.push_back(interface);
    const std::string tty = interface + "/tty/ttyACM0";
    // The handler is attached to the node before the tty record exists. modemFd_ is the testbed's
    // end of that node, which readModemPort polls.
    umockdev_testbed_attach_ioctl(testbed_, kModemNode, modemHandler_, nullptr);
    Add(testbed_, "P: " + tty + "\nN: ttyACM0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyACM0\nA: dev=166:0\\n\n");
    shown_.push_back(tty);
    modemFd_ = umockdev_testbed_get_dev_fd(testbed_, kModemNode);
}

void EmulatedPhone::addMemoryCardMode() {
    attachUsbNode();
    unplugged_ = false;
    Add(testbed_, UsbDeviceRecord(kDeviceSyspath, CARD_PRODUCT, Descriptors(CARD_PRODUCT, {{0, 0}})));
    shown_.push_back(kDeviceSyspath);
    const std::string interface = interfaceSyspath(0);
    Add(testbed_, InterfaceRecord(interface, 0, 8, "usb-storage"));
    shown_.push_back(interface);
    const std::string disk = interface + "/host6/target6:0:0/6:0:0:0/block/sdb";
    umockdev_testbed_attach_ioctl(testbed_, kDiskNode, diskHandler_, nullptr);
    // DEVLINKS gives the block device its kDiskId alias beside a by-path link.
    Add(testbed_, "P: " + disk +
                      "\nN: sdb=00000000\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/sdb\n"
                      "E: DEVLINKS=" + kDiskId + " /dev/disk/by-path/pci-0000:00:14.0-usb-0:1:1.0-scsi-0:0:0:0\n"
                      "A: dev=8:16\\n\n");
    shown_.push_back(disk);
}

void EmulatedPhone::addOtherDisk() {
    std::lock_guard lock(mutex_);
    // The record is not in shown_, so this disk outlives mode changes. It shares the disk handler,
    // but handleDisk records its requests under its own node and never passes them to the phone.
    umockdev_testbed_attach_ioctl(testbed_, "/dev/sda", diskHandler_, nullptr);
    Add(testbed_,
        "P: /sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda\n"
        "N: sda=00000000\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/sda\n"
        "E: DEVLINKS=/dev/disk/by-id/ata-Samsung_SSD_860_EVO_S3Z0NB0K000001\n"
        "A: dev=8:0\\n\n");
}

// --- behaviour -------------------------------------------------------------

void EmulatedPhone::setNeverAnswer(bool never) {
    std::lock_guard lock(mutex_);
    // Read by submitUrb: while set, every URB is held in pending_ and never answered.
    neverAnswer_ = never;
}

void EmulatedPhone::holdNextControlOut() {
    std::lock_guard lock(mutex_);
    // A one-shot flag: the next out URB that submitUrb holds clears it.
    holdControlOut_ = true;
}

void EmulatedPhone::stallPending() {
    std::lock_guard lock(mutex_);
    // Ends held URBs as a stall would, with -EPIPE status.
    failPending(EPIPE);
}

void EmulatedPhone::unplug() {
    std::lock_guard lock(mutex_);
    // Unlike removeShown, this keeps the records, the handlers and the claims, and only sends
    // remove events and fails what is in flight with ENODEV.
    unplugged_ = true;
    failPending(ENODEV);
    for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
}

// --- records ---------------------------------------------------------------

std::vector<VendorRequest> EmulatedPhone::vendorRequests() {
    std::lock_guard lock(mutex_);
    return vendorRequests_;
}

std::vector<std::string> EmulatedPhone::busEvents() {
    std::lock_guard lock(mutex_);
    return busEvents_;
}

std::set<int> EmulatedPhone::claimedInterfaces() {
    std::lock_guard lock(mutex_);
    return claimed_;
}

size_t EmulatedPhone::pendingUrbs() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void EmulatedPhone::failPending(int errorNumber) {
    // The caller holds the mutex. Each held URB gets a negative errno status, as usbfs reports,
    // and moves with its reference into completed_, so a later reap returns it.
    for (auto* data : pending_) {
        reinterpret_cast<usbdevfs_urb*>(data->data)->status = -errorNumber;
        completed_.push_back(data);
    }
    pending_.clear();
}

size_t EmulatedPhone::discardedUrbs() {
    std::lock_guard lock(mutex_);
    return discarded_;
}

std::vector<ScsiRequest> EmulatedPhone::scsiRequests(const std::string& node) {
    std::lock_guard lock(mutex_);
    // operator[] adds an empty entry for a node never used, so such a node returns an empty list.
    return scsi_[node];
}

bool EmulatedPhone::retire(int timeoutMs) {
    {
        std::lock_guard lock(mutex_);
        // Calling it again after a success returns true at once. The first call fails held URBs,
        // then waits with the mutex released, since the predicate takes it, until the library has
        // reaped everything completed.
        if (retired_) return true;
        unplugged_ = true;
        failPending(ENODEV);
    }
    auto reaped = [&] {
        std::lock_guard lock(mutex_);
        return completed_.empty();
    };
    if (!waitFor(reaped, timeoutMs)) return false;
    std::lock_guard lock(mutex_);
    // Only after that reap is the usbfs handler detached and its signal disconnected, so umockdev
    // no longer calls into this object. A time-out returns false and leaves both in place.
    if (usbAttached_) umockdev_testbed_detach_ioctl(testbed_, kUsbNode, nullptr);
    usbAttached_ = false;
    g_signal_handlers_disconnect_by_data(usbHandler_, this);
    retired_ = true;
    return true;
}

void EmulatedPhone::forgetClient() {
    std::lock_guard lock(mutex_);
    // Drops held and completed URBs without their being reaped, so nothing is left to hand back to
    // a client.
    for (auto* urb : pending_) g_object_unref(urb);
    for (auto* urb : completed_) g_object_unref(urb);
    pending_.clear();
    completed_.clear();
}

bool EmulatedPhone::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const uint64_t end = nowMs() + static_cast<uint64_t>(timeoutMs);
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // zero time-out. It is called without the mutex, and is polled every 5 ms.
    while (!condition()) {
        if (nowMs() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string EmulatedPhone::readModemPort(size_t count, int timeoutMs) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        // The descriptor is copied under the lock, but the reads run without it, so a mode change
        // can close the port while reading.
        fd = modemFd_;
    }
    std::string received;
    const uint64_t end = nowMs() + static_cast<uint64_t>(timeoutMs);
    // Stops at the count, the deadline, a poll time-out or error, or a failed or empty read. Reads
    // take up to 64 bytes, so the result can exceed count.
    while (fd >= 0 && received.size() < count && nowMs() < end) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(end - nowMs())) <= 0) break;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// --- the usbfs node --------------------------------------------------------

std::vector<uint8_t> EmulatedPhone::stringDescriptor(int index) const {
    // Index 0 is the language list. Index n gives interface n - 1's text with each character as a
    // low byte followed by a zero, so "Motorola Test Command" (21 characters) gives a 44-byte
    // descriptor. Out-of-range indexes give an empty result, which answerControl stalls.
    if (index == 0) return {4, DESCRIPTOR_STRING, LANGUAGE_US & 0xff, LANGUAGE_US >> 8};
    if (index < 1 || index > static_cast<int>(interfaces_.size())) return {};
    const std::string& text = interfaces_[static_cast<size_t>(index) - 1].text;
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), DESCRIPTOR_STRING};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// A control request on endpoint 0: true with the reply (device to host) in
// `data`; false stalls it.
bool EmulatedPhone::answerControl(const uint8_t* setup, uint8_t* data, int room, int* length) {
    vpc::ControlSetup s;
    s.requestType = setup[0];
    s.request = setup[1];
    // Setup fields are little-endian: value, index and length take bytes 2–3, 4–5 and 6–7.
    s.value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    s.index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
    s.length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    const bool in = (s.requestType & 0x80) != 0;
    *length = 0;
    if ((s.requestType & TYPE_MASK) != TYPE_VENDOR) {
        // Only device-to-host GET_DESCRIPTOR requests for strings are answered among non-vendor
        // requests; all others stall. The reply is cut to the smallest of descriptor, room and
        // wLength, so a 2-byte probe of the 44-byte descriptor returns 2 bytes.
        if (!in || s.request != REQUEST_GET_DESCRIPTOR || (s.value >> 8) != DESCRIPTOR_STRING) return false;
        const std::vector<uint8_t> d = stringDescriptor(s.value & 0xff);
        if (d.empty()) return false;
        *length = std::min({static_cast<int>(d.size()), room, static_cast<int>(s.length)});
        std::memcpy(data, d.data(), static_cast<size_t>(*length));
        return true;
    }
    // Every vendor request is recorded before anything else is checked, so requests that then
    // stall still show in vendorRequests.
    vendorRequests_.push_back({s.requestType, s.request, s.value, s.index, s.length});
    // Interface requests reach the phone only on its claimed command interface.
    if ((s.requestType & RECIPIENT_MASK) == RECIPIENT_INTERFACE &&
        ((s.index & 0xff) != kCommandInterface || claimed_.count(kCommandInterface) == 0))
        return false;
    // For an out request, the data stage is wLength bytes cut to what the buffer holds after the
    // setup.
    if (!in) {
        *length = std::min(room, static_cast<int>(s.length));
        return phone.controlOut(s, data, static_cast<size_t>(*length));
    }
    std::vector<uint8_t> reply;
    // A refusal from the phone stalls the request. Otherwise the reply is cut like a descriptor's.
    if (!phone.controlIn(s, reply)) return false;
    *length = std::min({static_cast<int>(reply.size()), room, static_cast<int>(s.length)});
    std::memcpy(data, reply.data(), static_cast<size_t>(*length));
    // The phone judges the read that follows a poll by what the poll brought.
    phone.controlInDelivered(s, data, static_cast<size_t>(*length));
    return true;
}

void EmulatedPhone::submitUrb(UMockdevIoctlClient* client) {
    // Runs with the mutex held by handleUsb. Once the phone is unplugged, new submits fail
    // outright with ENODEV instead of queuing.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    if (unplugged_) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // Only control URBs carrying at least the 8-byte setup are taken; anything else is refused
    // with EINVAL.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<gsize>(urb->buffer_length), nullptr);
    const uint8_t* setup = buffer->data;
    const bool vendor = (setup[0] & TYPE_MASK) == TYPE_VENDOR;
    const bool out = (setup[0] & 0x80) == 0;
    // A held URB's submit still succeeds. Its reference stays in pending_ until a discard, a
    // failure or forgetClient releases it.
    if (neverAnswer_ || (vendor && out && holdControlOut_)) {
        if (out) holdControlOut_ = false;
        pending_.push_back(urbData);  // keeps its reference until reaped
        g_object_unref(buffer);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    int length = 0;
    const bool ok = answerControl(setup, buffer->data + 8, urb->buffer_length - 8, &length);
    // The reply goes to the client's buffer both through the resolved copy
    // and directly (the test shares the client's address space).
    if (ok && !out && length > 0) std::memcpy(static_cast<uint8_t*>(urb->buffer) + 8, buffer->data + 8, static_cast<size_t>(length));
    // A stall ends the URB with -EPIPE and no data. Either way its reference waits in completed_
    // for the library to reap it.
    urb->actual_length = ok ? length : 0;
    urb->status = ok ? 0 : -EPIPE;
    completed_.push_back(urbData);
    g_object_unref(buffer);
    umockdev_ioctl_client_complete(client, 0, 0);
}

bool EmulatedPhone::handleUsb(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // A removed device answers only the reaping of what it had completed.
    if (unplugged_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
        request != USBDEVFS_DISCARDURB && request != USBDEVFS_RELEASEINTERFACE && request != USBDEVFS_SUBMITURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // Reports reap-after-disconnect among the capabilities, which matches this handler
            // letting a removed device still reap its completed URBs.
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
            *reinterpret_cast<uint32_t*>(d->data) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                                    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            g_object_unref(d);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
            const int number = static_cast<int>(*reinterpret_cast<unsigned*>(d->data));
            g_object_unref(d);
            const bool claim = request == USBDEVFS_CLAIMINTERFACE;
            if (claim) {
                // A claim is refused while the interface is held by another program or still has a
                // driver in drivers_. Once a disconnect has removed the driver, the claim
                // succeeds.
                auto held = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const EmulatedInterface& i) {
                    return i.number == number && (i.claimedElsewhere || drivers_.count(number) != 0);
                });
                if (held != interfaces_.end()) {
                    busEvents_.push_back("claim refused " + std::to_string(number));
                    umockdev_ioctl_client_complete(client, -1, EBUSY);
                    return true;
                }
                claimed_.insert(number);
            } else if (!unplugged_) {
                // Releases after an unplug change nothing, though they are still recorded as
                // events.
                claimed_.erase(number);
            }
            busEvents_.push_back((claim ? "claim " : "release ") + std::to_string(number));
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            auto* query = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            auto driver = drivers_.find(static_cast<int>(query->interface));
            if (driver == drivers_.end()) {
                g_object_unref(d);
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return true;
            }
            // snprintf cuts the driver name to the driver field's size.
            std::snprintf(query->driver, sizeof query->driver, "%s", driver->second.c_str());
            g_object_unref(d);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
            auto* command = reinterpret_cast<usbdevfs_ioctl*>(d->data);
            const int number = command->ifno;
            const int code = command->ioctl_code;
            g_object_unref(d);
            // A disconnect unbinds the driver, and a connect binds it again only if the interface
            // was set up with one. Other codes succeed without effect.
            if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                busEvents_.push_back("detach " + std::to_string(number));
                drivers_.erase(number);
            } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
                busEvents_.push_back("attach " + std::to_string(number));
                for (auto& i : interfaces_)
                    if (i.number == number && !i.driver.empty()) drivers_[number] = i.driver;
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_SUBMITURB:
            submitUrb(client);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            if (completed_.empty()) {
                // With nothing completed, the reap reports EAGAIN while the phone is present and
                // ENODEV once it is gone.
                umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
                return true;
            }
            // URBs are reaped in the order they completed.
            UMockdevIoctlData* urbData = completed_.front();
            completed_.erase(completed_.begin());
            GError* error = nullptr;
            UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
            if (pointer == nullptr) {
                // The client's memory is out of reach (it is exiting): the
                // URB goes with it, and the reap fails as it would on a dead
                // process.
                g_clear_error(&error);
                g_object_unref(urbData);
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return true;
            }
            // Writes the URB's address into the caller's pointer and drops the list's reference,
            // so the URB is handed out only once.
            umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
            g_object_unref(pointer);
            g_object_unref(urbData);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's address in the client. Only held URBs can be discarded; a
            // completed or unknown one gives EINVAL.
            const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
            auto found = std::find_if(pending_.begin(), pending_.end(),
                                      [&](UMockdevIoctlData* d) { return d->client_addr == address; });
            if (found == pending_.end()) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return true;
            }
            // -ENOENT marks a cancelled URB. It moves to completed_, so the library reaps it like
            // any other.
            reinterpret_cast<usbdevfs_urb*>((*found)->data)->status = -ENOENT;
            completed_.push_back(*found);
            pending_.erase(found);
            ++discarded_;
            busEvents_.push_back("discard");
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        default:
            std::fprintf(stderr, "emulated phone: ioctl 0x%lx refused\n", request);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

int EmulatedPhone::HandleUsbIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    // Returning TRUE tells umockdev the ioctl was handled here.
    return static_cast<EmulatedPhone*>(self)->handleUsb(client) ? TRUE : FALSE;
}

// --- the disk nodes ---------------------------------------------------------

bool EmulatedPhone::handleDisk(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    // Only SG_IO is served. Each request's CDB, direction, time-out and data length are recorded
    // under its device node, and it always ends with a clean status and no residue.
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), nullptr);
    auto* io = reinterpret_cast<sg_io_hdr_t*>(d->data);
    UMockdevIoctlData* cdb = umockdev_ioctl_data_resolve(d, offsetof(sg_io_hdr_t, cmdp), io->cmd_len, nullptr);
    ScsiRequest request;
    request.cdb.assign(cdb->data, cdb->data + io->cmd_len);
    request.direction = io->dxfer_direction;
    request.timeoutMs = io->timeout;
    request.dataLength = io->dxfer_len;
    scsi_[umockdev_ioctl_client_get_devnode(client)].push_back(request);
    io->status = 0;
    io->host_status = 0;
    io->driver_status = 0;
    io->resid = 0;
    g_object_unref(cdb);
    g_object_unref(d);
    // Only the phone's own disk node passes the command on to the phone.
    if (std::string(umockdev_ioctl_client_get_devnode(client)) == kDiskNode)
        phone.scsiCommand(request.cdb.data(), request.cdb.size());
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

int EmulatedPhone::HandleDiskIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<EmulatedPhone*>(self)->handleDisk(client) ? TRUE : FALSE;
}

// --- the modem's port --------------------------------------------------------

// The pty carries the bytes; its ioctls pass through to it, except the
// exclusive mode, which a pty under the preload library does not take and
// which is recorded here instead.
int EmulatedPhone::HandleModemIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* phone = static_cast<EmulatedPhone*>(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // The flag keeps whichever of TIOCEXCL and TIOCNXCL came last.
    if (request == TIOCEXCL || request == TIOCNXCL) {
        std::lock_guard lock(phone->mutex_);
        phone->modemExclusive_ = request == TIOCEXCL;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    int error = 0;
    // Any other ioctl is executed on the pty itself, and its result and errno are passed back.
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

bool EmulatedPhone::modemOpenedExclusively() {
    std::lock_guard lock(mutex_);
    return modemExclusive_;
}
