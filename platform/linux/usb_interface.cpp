// The phone's interfaces through libusb-1.0.
//
// Opening an interface's device path (its sysfs path) opens the USB device
// (one libusb handle per device, shared by the interfaces opened on it),
// detaches a kernel driver that holds the interface, and claims it; an
// interface that another program has claimed is an open that fails.
//
// The driver requests of the core become asynchronous libusb control transfers
// on endpoint 0, completed through the caller's event:
//  - control (0x80002014): the setup block as given, with one change: a request
//    whose recipient is an interface is directed to the interface that was
//    opened (the low byte of wIndex becomes its number). The core addresses its
//    requests to interface 8, where most phones have their command interface;
//    others have it elsewhere, and usbfs only passes interface requests to an
//    interface the caller has claimed. Control-in output is a 4-byte prefix
//    (the reply's length, little-endian) and the reply.
//  - interface string (0x80002010): the interface's string descriptor (index
//    iInterface of the active configuration, in the device's first language),
//    given as a 32-bit little-endian count and that many UTF-16LE units. The
//    selector the core sends is not needed to find it.
// No transfer has a libusb time-out: the core waits on the event for its own
// time-outs and then cancels. A cancelled request never writes the caller's
// output or completion record again.
#include <libudev.h>
#include <libusb.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/linux/linux_backend.h"

namespace lnx {
namespace {

constexpr uint32_t IOCTL_CONTROL = 0x80002014u;
constexpr uint32_t IOCTL_INTERFACE_STRING = 0x80002010u;
constexpr uint32_t SETUP_SIZE = LIBUSB_CONTROL_SETUP_SIZE;
constexpr uint32_t PREFIX_SIZE = 4;
constexpr uint8_t RECIPIENT_MASK = 0x1F;
constexpr uint8_t RECIPIENT_INTERFACE = 0x01;
constexpr uint8_t DIRECTION_IN = 0x80;
constexpr uint16_t DESCRIPTOR_BUFFER = 255;
constexpr int EVENT_WAIT_US = 100000;

struct UsbDevice {
    libusb_device_handle* handle = nullptr;
    std::map<int, int> claims;  // interface number -> opens
    std::set<int> detached;     // interfaces whose kernel driver we took away
    ~UsbDevice() {
        if (handle != nullptr) libusb_close(handle);
    }
};

enum class RequestKind { ControlOut, ControlIn, Languages, InterfaceString };

struct Request {
    RequestKind kind;
    libusb_transfer* transfer = nullptr;
    std::vector<uint8_t> buffer;  // setup block and data stage
    PlatformHandle handle = 0;
    PlatformHandle event = 0;
    PlatformOverlapped* overlapped = nullptr;
    uint8_t* output = nullptr;
    uint32_t outputSize = 0;
    uint8_t stringIndex = 0;
    bool abandoned = false;  // cancelled or closed: the caller's memory is no longer ours
    std::shared_ptr<UsbDevice> device;
};

struct UsbState {
    libusb_context* context = nullptr;
    std::mutex mutex;
    std::condition_variable activeChanged;
    int active = 0;  // transfers submitted and not yet completed
    std::list<Request*> requests;
    std::map<std::string, std::weak_ptr<UsbDevice>> devices;  // by the device's sysfs path
    std::vector<std::shared_ptr<UsbDevice>> released;  // closed by the event thread, outside callbacks
};

void* EventLoop(void* argument);

// Made on first use, never freed (the watcher may use it up to the process's end).
UsbState* Usb() {
    static UsbState* state = [] {
        auto* s = new UsbState;
        if (libusb_init(&s->context) != 0) {
            s->context = nullptr;
            return s;
        }
        pthread_t id;
        if (pthread_create(&id, nullptr, EventLoop, s) == 0) pthread_detach(id);
        return s;
    }();
    return state->context != nullptr ? state : nullptr;
}

// Handles libusb's events while transfers are pending, and sleeps otherwise.
void* EventLoop(void* argument) {
    auto* usb = static_cast<UsbState*>(argument);
    for (;;) {
        std::vector<std::shared_ptr<UsbDevice>> closing;
        {
            std::unique_lock lock(usb->mutex);
            closing.swap(usb->released);
            if (closing.empty()) usb->activeChanged.wait(lock, [&] { return usb->active > 0 || !usb->released.empty(); });
        }
        closing.clear();
        timeval wait{0, EVENT_WAIT_US};
        libusb_handle_events_timeout_completed(usb->context, &wait, nullptr);
    }
    return nullptr;
}

class UsbInterface : public Object {
public:
    ~UsbInterface() override;
    std::shared_ptr<UsbDevice> device;
    int number = 0;
    uint8_t stringIndex = 0;
    PlatformHandle handle = 0;
};

uint32_t ErrorFromLibusb(int error) {
    switch (error) {
        case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_BUSY: return ERROR_SHARING_VIOLATION;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND: return ERROR_DEVICE_NOT_CONNECTED;
        case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
        case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
        default: return ERROR_GEN_FAILURE;
    }
}

// Called with the lock held: records the outcome and signals the caller.
void Finish(UsbState* usb, Request* request, uintptr_t status, uint32_t count) {
    if (!request->abandoned) {
        request->overlapped->internalHigh = count;
        __atomic_store_n(&request->overlapped->internal, status, __ATOMIC_RELEASE);
        SignalEvent(request->event);
    }
    usb->requests.remove(request);
    if (request->transfer != nullptr) libusb_free_transfer(request->transfer);
    usb->released.push_back(std::move(request->device));
    usb->activeChanged.notify_all();
    delete request;
}

bool Submit(UsbState* usb, Request* request);

void FinishControlIn(UsbState* usb, Request* request, const libusb_transfer* transfer) {
    const uint32_t replyLength = static_cast<uint32_t>(transfer->actual_length);
    const uint32_t copied = std::min(replyLength, request->outputSize - PREFIX_SIZE);
    uint8_t* out = request->output;
    for (uint32_t i = 0; i < PREFIX_SIZE; ++i) out[i] = static_cast<uint8_t>(replyLength >> (8 * i));
    std::memcpy(out + PREFIX_SIZE, request->buffer.data() + SETUP_SIZE, copied);
    Finish(usb, request, STATUS_SUCCESS, PREFIX_SIZE + copied);
}

void FinishInterfaceString(UsbState* usb, Request* request, const libusb_transfer* transfer) {
    const uint8_t* descriptor = request->buffer.data() + SETUP_SIZE;
    const uint32_t received = static_cast<uint32_t>(transfer->actual_length);
    if (received < 2 || descriptor[1] != LIBUSB_DT_STRING) {
        Finish(usb, request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    const uint32_t length = std::min<uint32_t>(descriptor[0], received);
    const uint32_t units = std::min((length - std::min<uint32_t>(length, 2)) / 2,
                                    (request->outputSize - PREFIX_SIZE) / 2);
    uint8_t* out = request->output;
    for (uint32_t i = 0; i < PREFIX_SIZE; ++i) out[i] = static_cast<uint8_t>(units >> (8 * i));
    std::memcpy(out + PREFIX_SIZE, descriptor + 2, 2 * units);
    Finish(usb, request, STATUS_SUCCESS, PREFIX_SIZE + 2 * units);
}

// The device's first language; then the interface's string in it.
void AskForInterfaceString(UsbState* usb, Request* request, const libusb_transfer* transfer) {
    const uint8_t* descriptor = request->buffer.data() + SETUP_SIZE;
    if (transfer->actual_length < 4 || descriptor[1] != LIBUSB_DT_STRING) {
        Finish(usb, request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    const uint16_t language = static_cast<uint16_t>(descriptor[2] | descriptor[3] << 8);
    request->kind = RequestKind::InterfaceString;
    libusb_fill_control_setup(request->buffer.data(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              static_cast<uint16_t>(LIBUSB_DT_STRING << 8 | request->stringIndex), language,
                              DESCRIPTOR_BUFFER);
    if (!Submit(usb, request)) Finish(usb, request, STATUS_UNSUCCESSFUL, 0);
}

void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
    auto* request = static_cast<Request*>(transfer->user_data);
    UsbState* usb = Usb();
    std::lock_guard lock(usb->mutex);
    --usb->active;
    if (request->abandoned || transfer->status != LIBUSB_TRANSFER_COMPLETED) {
        Finish(usb, request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    switch (request->kind) {
        case RequestKind::ControlOut: Finish(usb, request, STATUS_SUCCESS, 0); break;
        case RequestKind::ControlIn: FinishControlIn(usb, request, transfer); break;
        case RequestKind::Languages: AskForInterfaceString(usb, request, transfer); break;
        case RequestKind::InterfaceString: FinishInterfaceString(usb, request, transfer); break;
    }
}

// Called with the lock held. False when libusb refused the transfer (the
// device has gone, for one); the caller finishes the request then.
bool Submit(UsbState* usb, Request* request) {
    libusb_fill_control_transfer(request->transfer, request->device->handle, request->buffer.data(), TransferDone,
                                 request, 0);
    const int result = libusb_submit_transfer(request->transfer);
    if (result != 0) {
        SetLastError(ErrorFromLibusb(result));
        return false;
    }
    ++usb->active;
    usb->activeChanged.notify_all();
    return true;
}

// Builds the request's transfer buffer; false for an input the driver cannot take.
bool PrepareControl(Request* request, const UsbInterface& interface, const uint8_t* input, uint32_t inputLength) {
    if (inputLength < SETUP_SIZE || request->outputSize < PREFIX_SIZE) return false;
    const uint16_t dataLength = static_cast<uint16_t>(input[6] | input[7] << 8);
    const bool in = (input[0] & DIRECTION_IN) != 0;
    if (!in && inputLength - SETUP_SIZE < dataLength) return false;
    request->kind = in ? RequestKind::ControlIn : RequestKind::ControlOut;
    request->buffer.assign(SETUP_SIZE + dataLength, 0);
    std::memcpy(request->buffer.data(), input, in ? SETUP_SIZE : SETUP_SIZE + dataLength);
    if ((input[0] & RECIPIENT_MASK) == RECIPIENT_INTERFACE) request->buffer[4] = static_cast<uint8_t>(interface.number);
    return true;
}

bool PrepareInterfaceString(Request* request, const UsbInterface& interface) {
    if (interface.stringIndex == 0 || request->outputSize < PREFIX_SIZE) return false;
    request->kind = RequestKind::Languages;
    request->stringIndex = interface.stringIndex;
    request->buffer.assign(SETUP_SIZE + DESCRIPTOR_BUFFER, 0);
    libusb_fill_control_setup(request->buffer.data(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              LIBUSB_DT_STRING << 8, 0, DESCRIPTOR_BUFFER);
    return true;
}

// Called with the lock held: the requests on `handle` are the caller's no more.
void AbandonRequests(UsbState* usb, PlatformHandle handle) {
    for (Request* request : usb->requests) {
        if (request->handle != handle || request->abandoned) continue;
        request->abandoned = true;
        libusb_cancel_transfer(request->transfer);
    }
}

UsbInterface::~UsbInterface() {
    UsbState* usb = Usb();
    if (usb == nullptr || device == nullptr) return;
    std::lock_guard lock(usb->mutex);
    AbandonRequests(usb, handle);
    if (--device->claims[number] > 0) return;
    device->claims.erase(number);
    libusb_release_interface(device->handle, number);
    // Give the interface back to the driver we took it from.
    if (device->detached.erase(number) != 0) libusb_attach_kernel_driver(device->handle, number);
    usb->released.push_back(std::move(device));
    usb->activeChanged.notify_all();
}

// The libusb device at this bus number and address, opened; null on failure
// (the last error says why).
libusb_device_handle* OpenDevice(UsbState* usb, int bus, int address) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(usb->context, &list);
    libusb_device_handle* handle = nullptr;
    int result = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) continue;
        result = libusb_open(list[i], &handle);
        break;
    }
    if (count >= 0) libusb_free_device_list(list, 1);
    if (result != 0) {
        SetLastError(result == LIBUSB_ERROR_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ErrorFromLibusb(result));
        return nullptr;
    }
    return handle;
}

uint8_t InterfaceStringIndex(libusb_device_handle* handle, int number) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0) return 0;
    uint8_t index = 0;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting > 0 && interface.altsetting[0].bInterfaceNumber == number)
            index = interface.altsetting[0].iInterface;
    }
    libusb_free_config_descriptor(config);
    return index;
}

// Detaches a kernel driver from the interface and claims it (once per device
// and interface). Called with the lock held.
bool ClaimInterface(UsbDevice& device, int number) {
    if (device.claims[number]++ > 0) return true;
    if (libusb_kernel_driver_active(device.handle, number) == 1) {
        const int result = libusb_detach_kernel_driver(device.handle, number);
        if (result != 0) {
            device.claims.erase(number);
            SetLastError(ErrorFromLibusb(result));
            return false;
        }
        device.detached.insert(number);
    }
    const int result = libusb_claim_interface(device.handle, number);
    if (result != 0) {
        device.claims.erase(number);
        if (device.detached.erase(number) != 0) libusb_attach_kernel_driver(device.handle, number);
        SetLastError(ErrorFromLibusb(result));
        return false;
    }
    return true;
}

struct InterfaceAddress {
    std::string deviceSyspath;
    int bus = 0;
    int address = 0;
    int number = 0;
};

bool ReadInterfaceAddress(const char* syspath, InterfaceAddress* out) {
    struct udev* context = Udev();
    if (context == nullptr) return false;
    struct udev_device* interface = udev_device_new_from_syspath(context, syspath);
    if (interface == nullptr) return false;
    bool ok = false;
    const char* devtype = udev_device_get_devtype(interface);
    struct udev_device* device = udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
    if (devtype != nullptr && std::strcmp(devtype, "usb_interface") == 0 && device != nullptr) {
        const char* busnum = udev_device_get_sysattr_value(device, "busnum");
        const char* devnum = udev_device_get_sysattr_value(device, "devnum");
        const char* number = udev_device_get_sysattr_value(interface, "bInterfaceNumber");
        if (busnum != nullptr && devnum != nullptr && number != nullptr) {
            out->deviceSyspath = udev_device_get_syspath(device);
            out->bus = std::atoi(busnum);
            out->address = std::atoi(devnum);
            out->number = static_cast<int>(std::strtoul(number, nullptr, 16));
            ok = true;
        }
    }
    udev_device_unref(interface);
    return ok;
}

}  // namespace

PlatformHandle OpenUsbInterface(const char* syspath) {
    InterfaceAddress address;
    if (!ReadInterfaceAddress(syspath, &address)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return PLATFORM_NO_HANDLE;
    }
    UsbState* usb = Usb();
    if (usb == nullptr) {
        SetLastError(ERROR_GEN_FAILURE);
        return PLATFORM_NO_HANDLE;
    }
    std::lock_guard lock(usb->mutex);
    std::shared_ptr<UsbDevice> device = usb->devices[address.deviceSyspath].lock();
    if (device == nullptr) {
        libusb_device_handle* handle = OpenDevice(usb, address.bus, address.address);
        if (handle == nullptr) return PLATFORM_NO_HANDLE;
        device = std::make_shared<UsbDevice>();
        device->handle = handle;
        usb->devices[address.deviceSyspath] = device;
    }
    if (!ClaimInterface(*device, address.number)) {
        usb->released.push_back(std::move(device));
        usb->activeChanged.notify_all();
        return PLATFORM_NO_HANDLE;
    }
    auto interface = std::make_shared<UsbInterface>();
    interface->device = device;
    interface->number = address.number;
    interface->stringIndex = InterfaceStringIndex(device->handle, address.number);
    interface->handle = AddHandle(interface);
    return interface->handle;
}

bool UsbDeviceIoControl(PlatformHandle handle, uint32_t controlCode, const void* input, uint32_t inputLength,
                        void* output, uint32_t outputSize, uint32_t* /*bytesReturned*/,
                        PlatformOverlapped* overlapped, bool* isUsb) {
    std::shared_ptr<UsbInterface> interface = FindHandleOf<UsbInterface>(handle);
    *isUsb = interface != nullptr;
    if (interface == nullptr) return false;
    if (overlapped == nullptr || output == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    UsbState* usb = Usb();
    auto* request = new Request{};
    request->handle = handle;
    request->event = overlapped->event;
    request->overlapped = overlapped;
    request->output = static_cast<uint8_t*>(output);
    request->outputSize = outputSize;
    request->device = interface->device;
    overlapped->internalHigh = 0;
    overlapped->internal = STATUS_PENDING;

    std::lock_guard lock(usb->mutex);
    usb->requests.push_back(request);
    bool prepared = false;
    if (controlCode == IOCTL_CONTROL && input != nullptr)
        prepared = PrepareControl(request, *interface, static_cast<const uint8_t*>(input), inputLength);
    if (controlCode == IOCTL_INTERFACE_STRING) prepared = PrepareInterfaceString(request, *interface);
    request->transfer = prepared ? libusb_alloc_transfer(0) : nullptr;
    if (!prepared || request->transfer == nullptr) {
        Finish(usb, request, STATUS_UNSUCCESSFUL, 0);
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!Submit(usb, request)) {
        // Completed at once, with failure: the event tells the caller so.
        const uint32_t error = Platform_GetLastError();
        Finish(usb, request, STATUS_UNSUCCESSFUL, 0);
        SetLastError(error);
        return false;
    }
    SetLastError(ERROR_IO_PENDING);
    return false;
}

bool CancelUsbRequests(PlatformHandle handle) {
    if (FindHandleOf<UsbInterface>(handle) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    UsbState* usb = Usb();
    std::lock_guard lock(usb->mutex);
    // An abandoned request never writes the caller's memory again, so the
    // cancel is complete at once: say so, as a cancelled request's completion
    // does, so that the caller need not wait for it.
    for (Request* request : usb->requests) {
        if (request->handle != handle || request->abandoned) continue;
        request->overlapped->internalHigh = 0;
        __atomic_store_n(&request->overlapped->internal, STATUS_CANCELLED, __ATOMIC_RELEASE);
        SignalEvent(request->event);
    }
    AbandonRequests(usb, handle);
    return true;
}

}  // namespace lnx
