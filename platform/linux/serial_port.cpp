// The modem's serial port: the first cdc_acm tty of a Motorola device, named
// by the alias COMn for /dev/ttyACMn. The open maps the alias back; any other
// name (such as "/dev/ttyACM0" given to SetCOMPort) is opened as a path.
//
// The port is opened exclusively (TIOCEXCL: a second open by anyone but root
// fails while we hold it), set raw, and written once. The emulated ports of
// the tests are not ttys to isatty(), so nothing here depends on it.
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux_backend.h"

namespace lnx {
namespace {

constexpr const char* ACM_PREFIX = "ttyACM";
constexpr const char* ACM_NODE_PREFIX = "/dev/ttyACM";

class SerialPort : public Object {
public:
    explicit SerialPort(int descriptor) : fd(descriptor) {}
    ~SerialPort() override { close(fd); }
    const int fd;
};

// "COM7" -> "/dev/ttyACM7"; any other name as it is.
std::string PortPath(const char* name) {
    if (std::strncmp(name, "COM", 3) != 0) return name;
    const char* digits = name + 3;
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) return name;
    return std::string(ACM_NODE_PREFIX) + digits;
}

bool IsMotorolaAcmTty(struct udev_device* tty) {
    const char* name = udev_device_get_sysname(tty);
    if (name == nullptr || std::strncmp(name, ACM_PREFIX, std::strlen(ACM_PREFIX)) != 0) return false;
    struct udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    struct udev_device* device = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (interface == nullptr || device == nullptr) return false;
    const char* driver = udev_device_get_driver(interface);
    const char* vendor = udev_device_get_sysattr_value(device, "idVendor");
    return driver != nullptr && std::strcmp(driver, "cdc_acm") == 0 && vendor != nullptr &&
           std::strtoul(vendor, nullptr, 16) == MOTOROLA_VENDOR_ID;
}

}  // namespace

std::string FirstModemPortAlias() {
    struct udev* context = Udev();
    if (context == nullptr) return {};
    struct udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_add_match_sysname(enumerate, "ttyACM*");
    udev_enumerate_scan_devices(enumerate);
    long first = -1;
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        struct udev_device* tty = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (tty == nullptr) continue;
        if (IsMotorolaAcmTty(tty)) {
            const long number = std::strtol(udev_device_get_sysname(tty) + std::strlen(ACM_PREFIX), nullptr, 10);
            if (first < 0 || number < first) first = number;
        }
        udev_device_unref(tty);
    }
    udev_enumerate_unref(enumerate);
    return first < 0 ? std::string() : "COM" + std::to_string(first);
}

PlatformHandle OpenSerialPort(const char* name) {
    const std::string path = PortPath(name);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return PLATFORM_NO_HANDLE;
    }
    termios settings{};
    if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &settings) != 0) {
        SetLastError(ErrorFromErrno(errno));
        close(fd);
        return PLATFORM_NO_HANDLE;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &settings);
    // Writes wait for the port as a blocking write does on Windows.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return AddHandle(std::make_shared<SerialPort>(fd));
}

bool WriteSerialPort(PlatformHandle handle, const void* data, uint32_t length, uint32_t* written, bool* isPort) {
    std::shared_ptr<SerialPort> port = FindHandleOf<SerialPort>(handle);
    *isPort = port != nullptr;
    if (port == nullptr) return false;
    const ssize_t count = write(port->fd, data, length);
    if (written != nullptr) *written = count > 0 ? static_cast<uint32_t>(count) : 0;
    if (count < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

}  // namespace lnx
