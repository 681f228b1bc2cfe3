// Disks: the vendor command that brings a phone in memory-card mode back to
// command mode goes out with SG_IO, without a data phase.
//
// A disk is listed by its /dev/disk/by-id name. The open follows that link; a
// name that is not (or not yet) a link in /dev is looked up in udev's own
// record of the disk's links.
#include <fcntl.h>
#include <libudev.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/linux_backend.h"

namespace lnx {
namespace {

constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT;
constexpr uint8_t SENSE_BUFFER_SIZE = 32;
constexpr uint32_t MS_PER_SECOND = 1000;

class Disk : public Object {
public:
    explicit Disk(int descriptor) : fd(descriptor) {}
    ~Disk() override { close(fd); }
    const int fd;
};

// The device node of the disk that has `name` among its by-id links.
std::string NodeOfDiskLink(const char* name) {
    std::string node;
    struct udev* context = Udev();
    if (context == nullptr) return node;
    struct udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_scan_devices(enumerate);
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        struct udev_device* disk = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (disk == nullptr) continue;
        const std::vector<std::string> names = DiskIdNames(disk);
        const char* devnode = udev_device_get_devnode(disk);
        if (node.empty() && devnode != nullptr && std::find(names.begin(), names.end(), name) != names.end())
            node = devnode;
        udev_device_unref(disk);
    }
    udev_enumerate_unref(enumerate);
    return node;
}

int OpenForCommands(const char* path) { return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

PlatformHandle OpenDisk(const char* path) {
    int fd = OpenForCommands(path);
    if (fd < 0 && errno == ENOENT) {
        const std::string node = NodeOfDiskLink(path);
        if (!node.empty()) fd = OpenForCommands(node.c_str());
    }
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return PLATFORM_NO_HANDLE;
    }
    return AddHandle(std::make_shared<Disk>(fd));
}

// The pass-through request mapped onto SG_IO: the command block, its length,
// no data phase when the request has none, and the time-out in milliseconds.
// The request block is written back with the SCSI status, as the system does.
bool DiskDeviceIoControl(PlatformHandle handle, uint32_t controlCode, const void* input, uint32_t inputLength,
                         void* output, uint32_t outputSize, uint32_t* bytesReturned, bool* isDisk) {
    std::shared_ptr<Disk> disk = FindHandleOf<Disk>(handle);
    *isDisk = disk != nullptr;
    if (disk == nullptr) return false;
    PlatformScsiPassThroughDirect request;
    if (controlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT || input == nullptr || inputLength < sizeof request) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::memcpy(&request, input, sizeof request);
    if (request.cdbLength == 0 || request.cdbLength > sizeof request.cdb ||
        (request.dataTransferLength != 0 && request.dataBuffer == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    uint8_t sense[SENSE_BUFFER_SIZE] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = request.cdb;
    io.cmd_len = request.cdbLength;
    io.dxfer_direction = request.dataTransferLength == 0 ? SG_DXFER_NONE
                         : request.dataIn != 0          ? SG_DXFER_FROM_DEV
                                                        : SG_DXFER_TO_DEV;
    io.dxferp = request.dataBuffer;
    io.dxfer_len = request.dataTransferLength;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = request.timeOutValue * MS_PER_SECOND;
    if (ioctl(disk->fd, SG_IO, &io) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    request.scsiStatus = io.status;
    if (output != nullptr && outputSize >= sizeof request) std::memcpy(output, &request, sizeof request);
    if (bytesReturned != nullptr) *bytesReturned = sizeof request;
    if (io.host_status != 0 || io.driver_status != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

}  // namespace lnx
