// The virtual phone on an emulated USB bus (umockdev): what the Linux backend
// meets on a real machine, without a phone, root, udevd or a kernel module.
//  - command mode: a Motorola USB device (vendor 0x22b8) with several
//    vendor-class interfaces; the command interface is not interface 8. Its
//    usbfs node answers the URBs that libusb submits: string descriptors from
//    the device's table, vendor requests from the virtual phone's protocol.
//  - modem mode: a cdc_acm interface with its tty, /dev/ttyACM0 (a pty whose
//    other side the test reads).
//  - memory-card mode: a USB disk, /dev/sdb, with a by-id name holding
//    "Motorola"; its node answers SG_IO.
// The emulated bus records what reached it: claims, releases, detaches,
// vendor requests with their wIndex, discarded URBs, SCSI commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <condition_variable>

#include "phone/phone_host.h"
#include "phone/virtual_phone.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

struct EmulatedInterface {
    int number;
    std::string text;            // its interface string
    std::string driver;          // a kernel driver bound to it, or empty
    bool claimedElsewhere = false;  // another program holds it: claims fail with EBUSY
};

struct VendorRequest {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

struct ScsiRequest {
    std::vector<uint8_t> cdb;
    int direction;
    unsigned timeoutMs;
    unsigned dataLength;
};

class EmulatedPhone : public PhoneHost {
public:
    static constexpr const char* kDeviceSyspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    static constexpr const char* kUsbNode = "/dev/bus/usb/001/002";
    static constexpr const char* kModemNode = "/dev/ttyACM0";
    static constexpr const char* kDiskNode = "/dev/sdb";
    static constexpr const char* kDiskId = "/dev/disk/by-id/usb-Motorola_Phone_Card_0001-0:0";
    static constexpr int kCommandInterface = 10;

    // The phone's interfaces in command mode: a neighbour sharing the first
    // 14 characters of the command interface's string, interface 8 with
    // another string, and the command interface, number 10.
    static std::vector<EmulatedInterface> DefaultInterfaces();

    explicit EmulatedPhone(std::vector<EmulatedInterface> interfaces = DefaultInterfaces());
    ~EmulatedPhone() override;

    VirtualPhone phone;

    // PhoneHost
    uint64_t nowMs() override;
    void schedule(uint32_t delayMs, std::function<void()> action) override;
    void present(PhoneMode mode) override;
    void exclusively(const std::function<void()>& action) override;

    std::string interfaceSyspath(int number) const;
    // Where an emulated /dev node really is (to change its permissions).
    std::string nodeFile(const std::string& node) const;
    // A disk of another maker, present in every mode.
    void addOtherDisk();

    // Behaviour of the bus.
    void setNeverAnswer(bool never);     // control requests stay pending until discarded
    void holdNextControlOut();           // the next vendor control-out stays pending
    void stallPending();                 // what is pending ends now, stalled
    // The phone is pulled out: pending URBs end with ENODEV, new ones are
    // refused with ENODEV, and the device's remove event goes out.
    void unplug();

    // What reached the bus.
    std::vector<VendorRequest> vendorRequests();
    std::vector<std::string> busEvents();  // "claim 6", "release 6", "detach 10", "attach 10", "discard"
    std::set<int> claimedInterfaces();
    size_t discardedUrbs();
    size_t pendingUrbs();  // submitted and held unanswered
    std::vector<ScsiRequest> scsiRequests(const std::string& node = kDiskNode);
    // Reads what the library wrote to the modem's port, waiting up to timeoutMs for `count` bytes.
    std::string readModemPort(size_t count, int timeoutMs);
    // The modem's port was put in exclusive mode (TIOCEXCL).
    bool modemOpenedExclusively();
    bool waitFor(const std::function<bool()>& condition, int timeoutMs);
    // Takes the emulated devices away for good: what is still pending ends as
    // on a disconnect. True once the library has reaped every URB it submitted,
    // within timeoutMs; only then may the bus be destroyed, as the library's
    // libusb state outlives it and reaps from the node until then.
    bool retire(int timeoutMs);
    // The process that used the bus has ended: what it left pending or
    // unreaped is dropped.
    void forgetClient();

private:
    struct Urb;
    static int HandleUsbIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int HandleDiskIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int HandleModemIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    bool handleUsb(UMockdevIoctlClient* client);
    bool handleDisk(UMockdevIoctlClient* client);
    void submitUrb(UMockdevIoctlClient* client);
    bool answerControl(const uint8_t* setup, uint8_t* data, int room, int* length);
    std::vector<uint8_t> descriptors() const;
    std::vector<uint8_t> stringDescriptor(int index) const;
    void attachUsbNode();
    void addCommandMode();
    void addModemMode();
    void addMemoryCardMode();
    void removeShown();
    void timerLoop();

    std::vector<EmulatedInterface> interfaces_;
    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* usbHandler_ = nullptr;
    UMockdevIoctlBase* diskHandler_ = nullptr;
    UMockdevIoctlBase* modemHandler_ = nullptr;
    bool modemExclusive_ = false;
    bool usbAttached_ = false;
    std::vector<std::string> shown_;  // sysfs paths added for the present mode, parents first

    std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    bool neverAnswer_ = false;
    bool holdControlOut_ = false;
    bool unplugged_ = false;
    bool retired_ = false;  // retire() succeeded: the node's handler is detached
    // URBs of the usbfs node. A removal ends what is pending with ENODEV;
    // what has completed can still be reaped, as after a real disconnect.
    std::vector<UMockdevIoctlData*> pending_;    // submitted, not answered
    std::vector<UMockdevIoctlData*> completed_;  // answered, not reaped
    void failPending(int errorNumber);
    std::map<int, std::string> drivers_;
    std::set<int> claimed_;
    std::vector<VendorRequest> vendorRequests_;
    std::vector<std::string> busEvents_;
    size_t discarded_ = 0;
    std::map<std::string, std::vector<ScsiRequest>> scsi_;
    int modemFd_ = -1;

    struct Timer {
        uint64_t due;
        std::function<void()> action;
    };
    std::vector<Timer> timers_;
    bool stopping_ = false;
    std::thread timerThread_;
};
