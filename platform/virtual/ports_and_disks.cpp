// The virtual PC's serial ports and disks, and the files the library opens on them.
#include "platform/virtual/pc_internals.h"

namespace vpc {

VirtualPc::SerialPort* VirtualPc::findPort(const std::string& name) {
    // Matches names case-insensitively and skips removed ports.
    for (auto& p : ports_)
        if (p->present && SameText(p->name, name)) return p.get();
    return nullptr;
}

void VirtualPc::addSerialPort(const std::string& name, SerialSink* sink) {
    Lock lk(mutex_);
    // The replaced port stays in the list but is marked absent. Its bytes still count in
    // bytesWrittenTo, and writes through a handle it holds fail.
    if (SerialPort* old = findPort(name)) old->present = false;
    auto p = std::make_unique<SerialPort>();
    p->name = name;
    p->sink = sink;
    ports_.push_back(std::move(p));
    changed();
}

void VirtualPc::removeSerialPort(const std::string& name) {
    Lock lk(mutex_);
    // Removal only marks the port absent. Handles stay open, but writes through them fail.
    if (SerialPort* p = findPort(name)) p->present = false;
    changed();
}

void VirtualPc::setPortHeldElsewhere(const std::string& name, bool held) {
    Lock lk(mutex_);
    if (SerialPort* p = findPort(name)) p->heldElsewhere = held;
}

std::vector<uint8_t> VirtualPc::bytesWrittenTo(const std::string& portName) {
    Lock lk(mutex_);
    std::vector<uint8_t> out;
    for (auto& p : ports_)
        if (SameText(p->name, portName)) out.insert(out.end(), p->written.begin(), p->written.end());
    return out;
}

std::vector<std::vector<uint8_t>> VirtualPc::scsiRequestsTo(const std::string& devicePath) {
    Lock lk(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (auto& i : interfaces_)
        if (SameText(i->path, devicePath)) out.insert(out.end(), i->scsiLog.begin(), i->scsiLog.end());
    return out;
}

// ---------------------------------------------------------------------------
// Files

PlatformHandle VirtualPc::createFile(const char* path, uint32_t access, uint32_t share,
                                     uint32_t disposition, uint32_t flags, PlatformHandle templateFile) {
    CallScope scope(*this, "CreateFile");
    // A null path is treated as empty.
    const std::string name = path ? path : "";
    CallRecord rec{.name = "CreateFile", .code = access, .arg2 = share, .arg3 = disposition, .text = name};
    // The flags are stored high byte first, so 0x40000000 becomes 40 00 00 00.
    rec.data = {static_cast<uint8_t>(flags >> 24), static_cast<uint8_t>(flags >> 16),
                static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
    checkCreateFile(name, access, share, disposition, flags, templateFile);
    PlatformHandle h = PLATFORM_NO_HANDLE;
    uint32_t error = 0;
    // A matching fault wins over any lookup. Device interfaces are tried before serial ports, and
    // serial ports are matched by name with any "\\.\" prefix removed.
    if (consumeFault(FaultPoint::CreateFile, name, &error)) {
    } else if (Interface* iface = findInterface(name)) {
        // The interface counts as a disk when its class GUID bytes equal the disk interface class.
        const bool disk = std::memcmp(&iface->cls, &kDiskInterfaceClass, sizeof iface->cls) == 0;
        h = newHandle(disk ? HandleKind::Disk : HandleKind::PhoneInterface);
        handles_[h]->instance = iface->instance;
        handles_[h]->name = iface->path;
    } else if (SerialPort* port = findPort(PortName(name))) {
        // A port opens only once at a time, and not while marked as held elsewhere.
        if (port->heldElsewhere || port->holder != 0) {
            setLastError(ERROR_ACCESS_DENIED);
        } else {
            h = newHandle(HandleKind::SerialPort);
            handles_[h]->name = port->name;
            port->holder = h;
        }
    } else {
        setLastError(ERROR_FILE_NOT_FOUND);
    }
    noteCreateFileOutcome(name, disposition, h, error != 0 ? error : tlsLastError);
    rec.handle = h;
    rec.ok = h != PLATFORM_NO_HANDLE;
    record(std::move(rec));
    return h;
}

bool VirtualPc::writeFile(PlatformHandle file, const void* data, uint32_t length, uint32_t* written) {
    CallScope scope(*this, "WriteFile");
    const auto* bytes = static_cast<const uint8_t*>(data);
    HandleEntry* e = entry(file, HandleKind::SerialPort);
    checkWrite(length);
    CallRecord rec{.name = "WriteFile", .handle = file, .code = length,
                   .data = std::vector<uint8_t>(bytes, bytes + length)};
    SerialPort* port = nullptr;
    // The port is found by its holder, so only the handle that opened it can write.
    if (e != nullptr)
        for (auto& p : ports_)
            if (p->holder == file) port = p.get();
    rec.text = port ? port->name : "";
    if (port == nullptr || !port->present || consumeFault(FaultPoint::WriteFile, port->name)) {
        if (port == nullptr) setLastError(ERROR_INVALID_HANDLE);
        rec.ok = false;
        record(std::move(rec));
        return false;
    }
    record(std::move(rec));
    // The bytes are kept for bytesWrittenTo before the sink receives them.
    port->written.insert(port->written.end(), bytes, bytes + length);
    if (written) *written = length;
    if (port->sink) port->sink->serialReceived(bytes, length);
    return true;
}

}  // namespace vpc
